/*
 * Writes and reads the three decimal fields at the head of a ReplyRecord, leaving the payload from
 * byte 23 alone. Writer and reader use the field lengths 11, 6 and 6, which must agree with the
 * offsets in TrellanRelay.h.
 */
#include "TrellanRelay.h"

#include <cstdio>
#include <cstring>

namespace trellan {
namespace {

// The digits must fit in length - 1. The zeros set first end the text and wipe a longer old one:
// 1025 in six bytes becomes four digits and two zeros.
void WriteField(ReplyRecord& record, std::size_t offset, std::size_t length, std::uint32_t value) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "%u", value);
    std::memset(record.data() + offset, 0, length);
    std::memcpy(record.data() + offset, text, static_cast<std::size_t>(n));
}

std::optional<std::uint32_t> ReadField(const ReplyRecord& record, std::size_t offset, std::size_t length) {
    const std::uint8_t* field = record.data() + offset;
    if (field[length - 1] != 0 || field[0] == 0) return std::nullopt;
    // 64 bits hold the ten digits a window field can carry, so 4294967296 is seen as too large
    // instead of wrapping to 0.
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < length && field[i] != 0; ++i) {
        if (field[i] < '0' || field[i] > '9') return std::nullopt;
        value = value * 10 + (field[i] - '0');
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

bool WriteReplyHeader(ReplyRecord& record, const ReplyHeader& header) {
    // Both checks come before the first write, so a refused header leaves the record as it was.
    if (header.replyMessage > 65535 || header.value > 65535) return false;
    WriteField(record, kReplyWindowOffset, 11, header.replyWindow);
    WriteField(record, kReplyMessageOffset, 6, header.replyMessage);
    WriteField(record, kHeaderValueOffset, 6, header.value);
    return true;
}

std::optional<ReplyHeader> ReadReplyHeader(const ReplyRecord& record) {
    auto window = ReadField(record, kReplyWindowOffset, 11);
    auto message = ReadField(record, kReplyMessageOffset, 6);
    auto value = ReadField(record, kHeaderValueOffset, 6);
    if (!window || !message || !value) return std::nullopt;
    return ReplyHeader{*window, *message, *value};
}

}  // namespace trellan
