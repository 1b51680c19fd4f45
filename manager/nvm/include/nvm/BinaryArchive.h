// The byte stream that a location list is stored in: little-endian numbers and
// length-prefixed texts, nothing between the fields.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace nvm {

// Raised when a load runs past the end of the bytes, or a store cannot be written.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BinaryArchive {
public:
    // An archive to store into.
    BinaryArchive() = default;
    // An archive that loads from these bytes.
    explicit BinaryArchive(std::vector<uint8_t> bytes);

    bool IsStoring() const { return storing_; }
    bool IsLoading() const { return !storing_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    void Write8(uint8_t v);
    void Write16(uint16_t v);
    void Write32(uint32_t v);
    // One byte for lengths below 255; else 0xFF and 16 bits below 0xFFFE; else
    // 0xFF, 0xFFFF and 32 bits. Then the characters without a terminator.
    void WriteString(const std::string& text);

    uint8_t Read8();
    uint16_t Read16();
    uint32_t Read32();
    std::string ReadString();

private:
    void Need(size_t n) const;

    bool storing_ = true;
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace nvm
