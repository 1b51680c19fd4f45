/*
 * Gives the tests whole-file reading and writing, a temporary folder that lasts as long as its
 * Scratch object, and the expected contents of the stamp. File errors are thrown, so a test stops
 * there rather than working on partial data.
 */
#include "StampFiles.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace testing_verstamp {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Scratch::Scratch() {
    const char* home = getenv("TKV_HOME");
    std::filesystem::path base = home ? home : "/tmp";
    std::filesystem::create_directories(base);
    // mkdtemp replaces the six X in place with a unique ending, so tests running side by side get
    // separate folders.
    std::string tmpl = (base / "stamp-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

Scratch::~Scratch() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::filesystem::remove_all(path_, ec);
}

// The two spaces before "for" in FileDescription belong to the text, and ReaderTest looks for
// them.
std::vector<std::pair<std::string, std::string>> ProgramStrings() {
    // The release tools' entries byte for byte, the company, legal and comment texts the build's.
    return {
        {"CompanyName", TKV_VERSION_COMPANY_NAME},
        {"FileDescription", "Stores Version information  for Diagnostics ReleaseFile Set"},
        {"FileVersion", "0.3217.6004"},
        {"InternalName", "WFL_VER32"},
        {"LegalCopyright", TKV_VERSION_LEGAL_COPYRIGHT},
        {"OriginalFilename", "WFL_VER32.dll"},
        {"ProductName", "Diagnostics Version"},
        {"ProductVersion", "0.3217.6004"},
        {"Comments", TKV_VERSION_COMMENTS},
    };
}

// In FixedPart's order: 0x0C91 is 3217 and 0x1774 is 6004. ReaderTest searches the program for
// these bytes, so they must equal its fixed part exactly.
std::vector<std::uint8_t> ReleaseFixedBytes() {
    const std::uint32_t values[13] = {0xFEEF04BD, 0x00010000, 0x00000C91, 0x00001774, 0x00000C91, 0x00001774, 0,
                                      0,          4,          1,          0,          0,          0};
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return bytes;
}

}  // namespace testing_verstamp
