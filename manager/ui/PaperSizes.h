// The paper sizes the Modify Attributes - Tray dialog offers (CPaperSizeArray): names and sizes
// read from papersz.xlt, an INI file in the PATHSET csvPath folder. Section PaperTypes holds
// TotalItems and the names under keys "0" to TotalItems - 1; section PaperConversions gives each
// name its size as "AxB", A the first number (the width), B the second (the length).
//
// The rule it keeps: a damaged file never hangs or crashes the dialog. A missing file reads as
// no sizes; a count above kMaxPapers reads kMaxPapers names (with a trace line), a negative one
// none; a number is its leading decimal digits, 0 when there are none or they exceed 32 bits.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trellan {

class CPaperSizeArray {
public:
    static constexpr int kMaxPapers = 1000;

    struct Entry {
        std::uint32_t second = 0;  // the length
        std::uint32_t first = 0;   // the width
        std::string name;
    };

    // Reads the file (papersz.xlt in csvPath when fileName is empty) in place of what was held.
    // False when it names no paper.
    bool Load(const std::string& fileName = {});
    // The first paper of that size, or -1.
    int FindBySize(std::uint32_t first, std::uint32_t second) const;
    // The first paper of exactly that name (case-sensitive), or -1.
    int FindByName(const std::string& name) const;
    // The entry at index, or null for an index outside 0 to count - 1.
    const Entry* At(int index) const;
    int Count() const { return static_cast<int>(entries_.size()); }
    void RemoveAll() { entries_.clear(); }

    static std::string FormatSize(int a, int b);
    // "AxB" to {A, B}; {0, 0} without an "x".
    static std::pair<std::uint32_t, std::uint32_t> ParseSize(const std::string& text);
    // The leading decimal digits of text; 0 when there are none or they exceed 32 bits.
    static std::uint32_t LeadingNumber(const std::string& text);

    // The file Load reads for an empty name.
    static std::string DefaultFile();

private:
    std::vector<Entry> entries_;
};

}  // namespace trellan
