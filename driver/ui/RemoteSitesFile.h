// The remote-sites list file (*.lst): a 32-bit tag, an entry count and the entries as
// length-prefixed Windows-1252 texts. Entries are held as UTF-8 in memory and converted at the
// file's edge, so lists written by the old program read back unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corbel::ui {

inline constexpr std::uint32_t kRemoteInformationTag = 0x0E3B2950;
// A file larger than this is taken as damaged rather than read into memory.
inline constexpr std::size_t kMaxListFileBytes = 64u << 20;

// Windows-1252 bytes to UTF-8 and back. The five bytes without a character in that code page
// map to the C1 controls of the same number, so every byte survives a round trip; a character
// the code page lacks (or a broken UTF-8 sequence) is written as '?'.
std::string Cp1252ToUtf8(const std::string& bytes);
std::string Utf8ToCp1252(const std::string& text);
// Characters (code points) in a UTF-8 text.
std::size_t Utf8Length(const std::string& text);

// The file's bytes for these entries (UTF-8 in, Windows-1252 out).
std::vector<std::uint8_t> EncodeRemoteInformation(const std::vector<std::string>& entries);

enum class ListReadStatus { Ok, Empty, Foreign, Damaged };
struct ListReadResult {
    ListReadStatus status = ListReadStatus::Empty;
    std::vector<std::string> entries;  // UTF-8; empty unless status is Ok
    std::string detail;                // why a damaged file was refused
};
// Reads a whole file image. Every count and length is checked against the bytes left, so a
// truncated or absurd file gives no entries at all (Damaged), never a partial list. Bytes after
// the last entry are ignored.
ListReadResult DecodeRemoteInformation(const std::uint8_t* bytes, std::size_t size);

// Reads a list file: a missing or unreadable file, a foreign or damaged one all give an empty
// list; trace (when set) gets a line for a damaged or oversized file.
std::vector<std::string> ReadRemoteSitesFile(const std::string& path,
                                             const std::function<void(const std::string&)>& trace);
// Creates or truncates the file and writes the entries; false when it cannot be written.
bool WriteRemoteSitesFile(const std::string& path, const std::vector<std::string>& entries);

// One site as a list entry: "serial\tlocation\tphone\t".
std::string MakeSiteEntry(const std::string& serial, const std::string& location, const std::string& phone);
// Field 1 to 3 of an entry, counted by tabs; a missing field is empty.
std::string SiteEntryField(const std::string& entry, int field);

// How the save rule sees a file on disk.
enum class ListFileKind {
    Missing,    // does not exist: created without asking
    Plain,      // a regular, writable file whose name does not start with '.': ask first
    Protected,  // read-only, hidden (dot-file) or not a regular file: never written
};
ListFileKind ClassifyListFile(const std::string& path);

}  // namespace corbel::ui
