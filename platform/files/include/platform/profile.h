// Private-profile (INI) files with the semantics the suite was written against.
//
// Sections and keys ignore letter case and surrounding blanks; a missing file,
// section or key gives the default; values are trimmed and lose one pair of
// enclosing quotes; ';' starts a comment line; lines without '=' are skipped; the
// first match wins. Nothing is cached: every read goes to the file. Writes keep
// every other line, create the file (not its directory) and replace it atomically
// under an flock held on "<file>.lock", so several processes may share one file.
//
// A bare file name means that file in the suite directory; a name with a path is
// translated (see paths.h) and used as given. All calls are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Copies the value (or the default, trailing blanks removed) into buffer, cut to
// size - 1 characters, and returns the number of characters copied.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, const char* fileName);

// Optional blanks, an optional sign and decimal digits; reading stops at the first
// other character ("12x" gives 12, "abc" 0). A missing key or an empty value gives
// the default, which may be negative.
int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* fileName);

// Replaces the first matching key, adds it at the end of its section, or adds the
// section at the end of the file. A null value deletes the key, a null key the whole
// section. Returns non-zero on success. A section, key or value holding CR or LF is
// refused (0, nothing changed), as is a key holding '=' or starting with '[' or ';',
// and a section holding ']': they could not be read back as written.
int32_t WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName);

namespace platform::profile {

// The path a profile call with this file name opens.
std::string ResolveFileName(const std::string& fileName);

// The whole value of a key (trimmed, quotes removed), or nothing when missing.
std::optional<std::string> ReadValue(const std::string& path, const std::string& section, const std::string& key);

// The raw value of a key (trimmed only), or nothing when missing.
std::optional<std::string> ReadRawValue(const std::string& path, const std::string& section, const std::string& key);

// Writes on a resolved path; same rules as WritePrivateProfileString.
bool WriteValue(const std::string& path, const char* section, const char* key, const char* value);

}  // namespace platform::profile
