#pragma once
// Reading the suite's version stamp out of a built file.
//
// Each deliverable carries its version in the ELF note section ".note.tkv.version" (owner "TKV"),
// where a Windows build carried a version resource: note 1 the fixed part (the version block's
// 13 little-endian 32-bit values), note 2 the string table (its name, then key and value pairs,
// NUL-terminated), note 3 the translation (language and code page). ReadVersionStamp finds the
// notes through the section table. The file is outside input: every offset and size is checked
// against the file before it is used, and a file that is not ELF, has no stamp or a damaged one
// gives a message, never a read past its end.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace verstamp {

inline constexpr char kNoteOwner[] = "TKV";
inline constexpr std::uint32_t kSignature = 0xFEEF04BD;

// The fixed part, in the version block's order.
struct FixedPart {
    std::uint32_t signature = 0;
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMS = 0, fileVersionLS = 0;
    std::uint32_t productVersionMS = 0, productVersionLS = 0;
    std::uint32_t flagsMask = 0, flags = 0;
    std::uint32_t fileOS = 0, fileType = 0, fileSubtype = 0;
    std::uint32_t dateMS = 0, dateLS = 0;
};

struct Stamp {
    FixedPart fixed;
    std::string tableName;                                     // "040904B0"
    std::vector<std::pair<std::string, std::string>> strings;  // in the file's order
    std::uint16_t language = 0, codePage = 0;
    // The three notes' descriptions as they are in the file, for a byte-for-byte comparison.
    std::vector<std::uint8_t> fixedBytes, stringBytes, translationBytes;

    // The value of a string entry, or nullptr when the table has no such key.
    const std::string* Find(const std::string& key) const;
};

struct ReadResult {
    std::optional<Stamp> stamp;
    std::string error;  // why there is no stamp, e.g. "not an ELF file"
};

// The stamp of a file's bytes.
ReadResult ReadVersionStamp(std::span<const std::uint8_t> file);
// The stamp of the file at path (a regular file; one that cannot be read gives its error).
ReadResult ReadVersionStampFile(const std::string& path);

// "0.3217.0.6004" from a version's high and low values.
std::string DottedVersion(std::uint32_t ms, std::uint32_t ls);
// The stamp as verstamp prints it: the fixed part, the translation, then one line per string,
// the value quoted, with control and non-ASCII bytes written as \xNN.
std::string FormatStamp(const Stamp& stamp);

}  // namespace verstamp
