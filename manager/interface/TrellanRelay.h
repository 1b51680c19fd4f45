#pragma once
// What the interface manager hands a client program besides a call's Boolean: relay messages,
// thread messages posted to the client's relay thread with a record key as lParam, and the
// ReplyRecord the key names, which the relay thread fetches with TrellanFetchReply.
//
// The record is a fixed layout both sides read: the client's reply window, its reply message
// and a header value as NUL-terminated unsigned decimal texts, then the XDR encoding of the
// result, event or notice. The manager and the client library include this one header, so the
// numbers and offsets cannot drift apart.
#include <array>
#include <cstdint>
#include <optional>

namespace trellan {

// Relay messages (thread messages; lParam the record key). Their numbers overlap the frame's
// window messages (1041 is also WM_TKV_CALL_FAILED, 1043 also the Mark result): they are a
// set of their own, used only as thread messages to a relay thread.
namespace relay {
inline constexpr std::uint32_t WM_RELAY_DIAG_REPLY = 1025;  // also the CRU manager's results
inline constexpr std::uint32_t WM_RELAY_EVENT = 1026;       // machine events; notices 51, 56, 100
inline constexpr std::uint32_t WM_RELAY_COUNTERS_REPLY = 1027;
inline constexpr std::uint32_t WM_RELAY_ESSCONFIG_REPLY = 1028;
inline constexpr std::uint32_t WM_RELAY_ESSFAULTLOG_REPLY = 1029;
inline constexpr std::uint32_t WM_RELAY_ESSCOUNTERS_REPLY = 1030;
inline constexpr std::uint32_t WM_RELAY_SYSMANAGER_REPLY = 1031;
inline constexpr std::uint32_t WM_RELAY_MARK_REPLY = 1032;
inline constexpr std::uint32_t WM_RELAY_SCAN_REPLY = 1033;
inline constexpr std::uint32_t WM_RELAY_COPY_REPLY = 1034;
inline constexpr std::uint32_t WM_RELAY_IP_REPLY = 1035;
inline constexpr std::uint32_t WM_RELAY_UI_REPLY = 1036;
inline constexpr std::uint32_t WM_RELAY_FAULTLOG_REPLY = 1037;
inline constexpr std::uint32_t WM_RELAY_TRIPLEA_REPLY = 1038;
inline constexpr std::uint32_t WM_RELAY_QMPM_REPLY = 1039;
inline constexpr std::uint32_t WM_RELAY_VIDEOMANAGER_REPLY = 1040;
inline constexpr std::uint32_t WM_RELAY_REG_REPLY = 1041;
inline constexpr std::uint32_t WM_RELAY_QUEUE_REPLY = 1042;
inline constexpr std::uint32_t WM_RELAY_NVM_FTP_READY = 1043;  // wParam 100, header only
inline constexpr std::uint32_t WM_RELAY_ESSPM_REPLY = 1045;
inline constexpr std::uint32_t WM_RELAY_NOTIFY = 1046;

// One of the relay messages above (1025 to 1046; 1044 is none).
inline constexpr bool IsRelayMessage(std::uint32_t message) {
    return message >= WM_RELAY_DIAG_REPLY && message <= WM_RELAY_NOTIFY && message != 1044;
}
// 1044 is not used.
}  // namespace relay

// ReplyRecord layout.
inline constexpr std::size_t kReplyRecordSize = 1047;
inline constexpr std::size_t kReplyWindowOffset = 0;    // 11 bytes, byte 10 always NUL
inline constexpr std::size_t kReplyMessageOffset = 11;  // 6 bytes, byte 16 always NUL
inline constexpr std::size_t kHeaderValueOffset = 17;   // 6 bytes, byte 22 always NUL
inline constexpr std::size_t kPayloadOffset = 23;
inline constexpr std::size_t kPayloadSize = 1024;

// Header values: results, events and notices; the NVM file-transfer notice; the replaceable-unit
// manager's results (so that a client tells its kind 9 from Diag's on the same relay message).
inline constexpr std::uint32_t kHeaderResult = 99;
inline constexpr std::uint32_t kHeaderNvmFtpReady = 65535;
inline constexpr std::uint32_t kHeaderCruManager = 1054;

using ReplyRecord = std::array<std::uint8_t, kReplyRecordSize>;

struct ReplyHeader {
    std::uint32_t replyWindow = 0;
    std::uint32_t replyMessage = 0;  // at most 65535
    std::uint32_t value = 0;         // at most 65535
};

// Zeroes the record's header fields and writes them. False (record unchanged) when the message
// or the value does not fit its five digits.
bool WriteReplyHeader(ReplyRecord& record, const ReplyHeader& header);
// Reads the header back; nothing when a field is not a NUL-terminated decimal text that fits.
std::optional<ReplyHeader> ReadReplyHeader(const ReplyRecord& record);

}  // namespace trellan
