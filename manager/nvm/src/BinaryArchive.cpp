#include "nvm/BinaryArchive.h"

namespace nvm {

BinaryArchive::BinaryArchive(std::vector<uint8_t> bytes) : storing_(false), bytes_(std::move(bytes)) {}

void BinaryArchive::Write8(uint8_t v) { bytes_.push_back(v); }

void BinaryArchive::Write16(uint16_t v) {
    Write8(static_cast<uint8_t>(v));
    Write8(static_cast<uint8_t>(v >> 8));
}

void BinaryArchive::Write32(uint32_t v) {
    Write16(static_cast<uint16_t>(v));
    Write16(static_cast<uint16_t>(v >> 16));
}

void BinaryArchive::WriteString(const std::string& text) {
    size_t n = text.size();
    if (n > 0xFFFFFFFFu) throw ArchiveError("text too long to store");
    if (n < 0xFF) {
        Write8(static_cast<uint8_t>(n));
    } else if (n < 0xFFFE) {
        Write8(0xFF);
        Write16(static_cast<uint16_t>(n));
    } else {
        Write8(0xFF);
        Write16(0xFFFF);
        Write32(static_cast<uint32_t>(n));
    }
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void BinaryArchive::Need(size_t n) const {
    if (bytes_.size() - position_ < n) throw ArchiveError("archive ends early");
}

uint8_t BinaryArchive::Read8() {
    Need(1);
    return bytes_[position_++];
}

uint16_t BinaryArchive::Read16() {
    uint16_t lo = Read8();
    return static_cast<uint16_t>(lo | (Read8() << 8));
}

uint32_t BinaryArchive::Read32() {
    uint32_t lo = Read16();
    return lo | (static_cast<uint32_t>(Read16()) << 16);
}

std::string BinaryArchive::ReadString() {
    uint32_t n = Read8();
    if (n == 0xFF) {
        n = Read16();
        if (n == 0xFFFF) n = Read32();
    }
    Need(n);
    std::string text(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
    position_ += n;
    return text;
}

}  // namespace nvm
