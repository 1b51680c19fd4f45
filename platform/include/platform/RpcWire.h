#pragma once
// The local RPC wire format (platform/Rpc.h), built and checked from an interface's table. The
// client and the server use it; so do the tests and the fuzz target, which feed it raw bytes.
//
// Request: magic "TKVR" (u32), the interface UUID (16 bytes, in text order), version major and
// minor (u16 each), procedure number (u16), body length (u32); then the body: the in and in-out
// parameters in declared order: a long 4 bytes, a small 1, an enum16 2, a byte array its N, a
// string a u32 count of its bytes (terminator included, 1 to 4096) and those bytes, the last of
// them the only NUL. So a body's length is exact: the fixed sizes plus each string's count.
// Reply: magic "TKVA" (u32), status (u32, Code), body length (u32); on Ok the out and in-out
// parameters in declared order, then the result; a refusal has no body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/Rpc.h"

namespace platform::rpc::wire {

inline constexpr std::uint32_t kRequestMagic = 0x52564B54;  // "TKVR" as it lies on the wire
inline constexpr std::uint32_t kReplyMagic = 0x41564B54;    // "TKVA"
inline constexpr std::size_t kRequestHeaderSize = 30;
inline constexpr std::size_t kReplyHeaderSize = 12;

// A reply's status. Every code from BadMagic to BadString refuses a request that does not fit
// the interface; the server closes the connection after it.
enum class Code : std::uint32_t {
    Ok = 0,
    BadMagic,
    OtherInterface,
    OtherVersion,
    UnknownProcedure,
    BadLength,    // a body length other than the procedure's, or bytes after the request
    TooLarge,     // a body length above the interface's largest request
    Enum16Range,  // an enum16 above 32767
    BadString,    // a string without its terminator, with a NUL inside, or longer than 4096 with it
    Stopping,     // the server is stopping: the call did not run
    Failed,       // the routine failed
};
PLATFORM_API const char* CodeText(Code code);
// The client's status for a reply's code (BadReply for a code no server sends).
PLATFORM_API Status StatusOf(std::uint32_t code);

// An interface's table made ready for the wire: sizes per row, the UUID's bytes.
class PLATFORM_API Table {
public:
    struct Row {
        const Procedure* procedure;
        std::size_t fixedBody;  // the in and in-out parameters' sizes, a string counting its u32 only
        unsigned strings;       // string parameters in the row
        std::size_t replyBody;  // the out and in-out parameters' sizes plus the result's
    };

    explicit Table(const Interface& iface);
    Table(const Table& other) : Table(other.iface_) {}
    Table& operator=(const Table&) = delete;

    // false, with *why, for a malformed UUID, a repeated procedure number, a string that is not
    // [in], a byte array of 0 or more than kBytesMax bytes, a size on another kind, a result kind
    // that cannot be a result, or a parameter of kind None.
    bool Valid(std::string* why = nullptr) const;
    const Interface& interface() const { return iface_; }
    const std::array<std::uint8_t, 16>& Uuid() const { return uuid_; }
    const Row* Find(std::uint16_t number) const;
    // The largest body any row's request can have.
    std::size_t LargestBody() const { return largestBody_; }

private:
    Interface iface_;
    std::array<std::uint8_t, 16> uuid_{};
    std::vector<Row> rows_;  // by procedure number
    std::size_t largestBody_ = 0;
    std::string invalid_;
};

// Parses a uuid's text form into its 16 bytes; false when it is not one.
PLATFORM_API bool ParseUuid(const std::string& text, std::array<std::uint8_t, 16>* bytes);

// The parse of the bytes received so far of one request.
struct Parsed {
    enum class State { Complete, Incomplete, Refused } state = State::Incomplete;
    Code refusal = Code::Ok;      // Refused: why
    std::size_t needed = 0;       // Incomplete: the request's size as far as it is known yet
    std::uint16_t procedure = 0;  // Complete
    std::vector<Value> params;    // Complete: every parameter in declared order, out ones zero
};
// The request parser: checks the header as soon as it is there (magic, interface, version,
// procedure, body length), then the body. Never reads past bytes and allocates nothing for a
// length it has not checked; bytes past the request's end refuse it (BadLength).
PLATFORM_API Parsed ParseRequest(const Table& table, std::span<const std::uint8_t> bytes);

// A request for the row `procedure` from params (out ones ignored). false, with *why, when the
// table has no such row or a value does not fit its parameter.
PLATFORM_API bool EncodeRequest(const Table& table, std::uint16_t procedure, const std::vector<Value>& params,
                                std::vector<std::uint8_t>* out, std::string* why = nullptr);
// An Ok reply from a routine's params and result. false, with *why, when a value does not fit.
PLATFORM_API bool EncodeReply(const Table& table, std::uint16_t procedure, const std::vector<Value>& params,
                              const Value& result, std::vector<std::uint8_t>* out, std::string* why = nullptr);
// A reply with no body: a refusal, Stopping or Failed.
PLATFORM_API std::vector<std::uint8_t> EncodeStatusReply(Code code);

// A reply's header: false when the magic is wrong.
PLATFORM_API bool ParseReplyHeader(std::span<const std::uint8_t> header, std::uint32_t* code,
                                   std::uint32_t* bodyLength);
// An Ok reply's body into the out and in-out values of params and *result (when given). false
// when its length is not the row's; params is then unchanged.
PLATFORM_API bool DecodeReplyBody(const Table& table, std::uint16_t procedure, std::span<const std::uint8_t> body,
                                  std::vector<Value>& params, Value* result);

}  // namespace platform::rpc::wire
