/*
 * Reads a paper list from an INI file into memory and answers lookups on it. Load makes two
 * passes: it collects the names by numeric key, then uses each name as the key of its size. The
 * list therefore keeps the file's key order, and an index from either Find method fits At until
 * the next Load or RemoveAll.
 */
#include "PaperSizes.h"

#include <Ambrel32.h>

#include <cstdio>

#include "CoreTrace.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace trellan {
namespace {

constexpr std::uint32_t kTextMax = 260;

std::string ReadText(const char* section, const std::string& key, const char* fallback, const std::string& file) {
    std::vector<char> buffer(kTextMax + 1);
    const std::uint32_t n =
        ::GetPrivateProfileString(section, key.c_str(), fallback, buffer.data(), kTextMax + 1, file.c_str());
    return std::string(buffer.data(), n);
}

}  // namespace

std::string CPaperSizeArray::DefaultFile() {
    std::vector<char> csvPath(kTextMax + 1);
    const std::uint32_t n = GetTkvProfileString("PATHSET", "csvPath", "c:\\", csvPath.data(), kTextMax + 1);
    return platform::TranslatePath(std::string(csvPath.data(), n) + "papersz.xlt");
}

bool CPaperSizeArray::Load(const std::string& fileName) {
    const std::string file = fileName.empty() ? DefaultFile() : fileName;
    entries_.clear();
    // A negative count is still negative after the cast, so the loop adds nothing and the result
    // is false.
    int total = static_cast<int>(::GetPrivateProfileInt("PaperTypes", "TotalItems", 0, file.c_str()));
    if (total > kMaxPapers) {
        CoreTrace("papersz.xlt: TotalItems %d, reading the first %d", total, kMaxPapers);
        total = kMaxPapers;
    }
    // A missing key still adds an entry, named "Unknown", so an entry's index equals its key in
    // the file.
    for (int i = 0; i < total; ++i)
        entries_.push_back({0, 0, ReadText("PaperTypes", std::to_string(i), "Unknown", file)});
    // A name with no conversion reads as "UnknownSize", which has no "x", so its size becomes 0 by
    // 0.
    for (Entry& entry : entries_) {
        const auto [first, second] = ParseSize(ReadText("PaperConversions", entry.name, "UnknownSize", file));
        entry.first = first;
        entry.second = second;
    }
    return total > 0;
}

int CPaperSizeArray::FindBySize(std::uint32_t first, std::uint32_t second) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == first && entries_[i].second == second) return static_cast<int>(i);
    return -1;
}

int CPaperSizeArray::FindByName(const std::string& name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name) return static_cast<int>(i);
    return -1;
}

const CPaperSizeArray::Entry* CPaperSizeArray::At(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return &entries_[static_cast<std::size_t>(index)];
}

std::string CPaperSizeArray::FormatSize(int a, int b) {
    char text[32];
    std::snprintf(text, sizeof text, "%d x %d", a, b);
    return text;
}

std::uint32_t CPaperSizeArray::LeadingNumber(const std::string& text) {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit value cannot wrap: 4294967295 is kept,
        // 4294967296 gives 0.
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

// Digits must follow the "x" directly: "210x297" gives {210, 297}, while "210 x 297" gives {210,
// 0}.
std::pair<std::uint32_t, std::uint32_t> CPaperSizeArray::ParseSize(const std::string& text) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return {0, 0};
    return {LeadingNumber(text.substr(0, x)), LeadingNumber(text.substr(x + 1))};
}

}  // namespace trellan
