// The local RPC wire format: tables, the request parser, the encoders. Depends on nothing else of
// the platform, so the fuzz target compiles it on its own.
#include "platform/RpcWire.h"

#include <algorithm>
#include <cstring>

namespace platform::rpc {

// Turns procedure calls into little-endian messages and back, driven by a Table that is built from
// an Interface and gives the layout and size limits of its procedures. A caller goes through
// EncodeRequest, ParseReplyHeader, StatusOf and DecodeReplyBody; the answering side runs
// ParseRequest on the bytes received so far, then EncodeReply or EncodeStatusReply. The Table
// constructor records a bad description instead of throwing, so Valid() has to be asked before the
// table is used: the size arithmetic here relies on its rules. The functions keep no state between
// calls, and ParseRequest starts again from the first byte each time.
const char* StatusText(Status status) {
    switch (status) {
        case Status::Ok: return "ok";
        case Status::NoServer: return "no server";
        case Status::ConnectionLost: return "connection lost";
        case Status::TimedOut: return "timed out";
        case Status::Refused: return "refused by the server";
        case Status::ServerStopping: return "server stopping";
        case Status::Failed: return "routine failed";
        case Status::BadArguments: return "bad arguments";
        case Status::WrongPeer: return "server of another user";
        case Status::BadReply: return "bad reply";
    }
    // Reached by a value that no case names. With no default in the switch, a compiler can still
    // warn about an enumerator that was left out.
    return "unknown status";
}

}  // namespace platform::rpc

namespace platform::rpc::wire {
namespace {

// The bytes a parameter takes before any string characters. Table sums these into its body sizes,
// and the parser and reply decoder step by them, so they must agree with what PutValue writes.
std::size_t FixedSize(const Param& p) {
    switch (p.kind) {
        case Kind::Long: return 4;
        case Kind::Small: return 1;
        case Kind::Enum16: return 2;
        case Kind::Bytes: return p.size;
        case Kind::String: return 4;  // its count; the characters follow
        case Kind::None: return 0;
    }
    return 0;
}

// Zero means the kind carries no result. The Table constructor uses that to reject a byte array or
// string as a result, while None is allowed there.
std::size_t ResultSize(Kind k) {
    switch (k) {
        case Kind::Long: return 4;
        case Kind::Small: return 1;
        case Kind::Enum16: return 2;
        default: return 0;
    }
}

// An InOut parameter passes both tests, so its value travels in the request and again in the
// reply.
bool Sent(Dir d) { return d == Dir::In || d == Dir::InOut; }
bool Returned(Dir d) { return d == Dir::Out || d == Dir::InOut; }

std::uint32_t Get32(const std::uint8_t* p) {
    // Built by shifts, so neither the host's byte order nor the alignment of p matters: 04 01 00
    // 00 gives 260. The casts come before the shifts because a top byte of 128 or more would not
    // fit a signed int once moved up by 24.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Appends one number of kind k; false when its bits do not fit.
bool PutNumber(std::vector<std::uint8_t>& out, Kind k, std::int64_t n) {
    switch (k) {
        case Kind::Long:
            // Takes the signed and the unsigned range together, as callers may hold either. Only
            // the bits travel: 4294967295 is sent as FF FF FF FF, which GetNumber reads back as
            // -1.
            if (n < INT32_MIN || n > static_cast<std::int64_t>(UINT32_MAX)) return false;
            Put32(out, static_cast<std::uint32_t>(n));
            return true;
        case Kind::Small:
            // The same double range for one byte, -128 to 255; 200 comes back as -56.
            if (n < INT8_MIN || n > UINT8_MAX) return false;
            out.push_back(static_cast<std::uint8_t>(n));
            return true;
        case Kind::Enum16:
            if (n < 0 || n > kEnum16Max) return false;
            Put16(out, static_cast<std::uint16_t>(n));
            return true;
        default: return false;
    }
}

// Long and Small are sign-extended, Enum16 is not, so an Enum16 can come out as high as 65535 and
// callers must compare it with kEnum16Max themselves. A kind without a number gives 0 and does not
// touch p.
std::int64_t GetNumber(Kind k, const std::uint8_t* p) {
    switch (k) {
        case Kind::Long: return static_cast<std::int32_t>(Get32(p));
        case Kind::Small: return static_cast<std::int8_t>(p[0]);
        case Kind::Enum16: return Get16(p);
        default: return 0;
    }
}

// Appends a parameter's value; false with *why when it does not fit.
bool PutValue(std::vector<std::uint8_t>& out, const Param& p, const Value& v, std::string* why) {
    // Returns false so that a check can report and leave in one statement; why may be null.
    auto fail = [&](const std::string& what) {
        if (why) *why = std::string("parameter ") + p.name + ": " + what;
        return false;
    };
    switch (p.kind) {
        case Kind::Long:
        case Kind::Small:
        case Kind::Enum16:
            if (!PutNumber(out, p.kind, v.number)) return fail(std::to_string(v.number) + " does not fit");
            return true;
        case Kind::Bytes:
            // The length of a byte array is not on the wire, so a value of another size would
            // shift all that follows it.
            if (v.bytes.size() != p.size)
                return fail(std::to_string(v.bytes.size()) + " bytes, not " + std::to_string(p.size));
            out.insert(out.end(), v.bytes.begin(), v.bytes.end());
            return true;
        case Kind::String:
            // ParseRequest refuses a string with an inner NUL, so it is stopped here, where the
            // parameter can still be named.
            if (v.text.find('\0') != std::string::npos) return fail("a NUL inside the text");
            // The limit and the count both include the terminator, so the longest text is
            // kStringMax - 1 characters and an empty one is sent with count 1.
            if (v.text.size() + 1 > kStringMax) return fail("longer than 4096 bytes with its terminator");
            Put32(out, static_cast<std::uint32_t>(v.text.size() + 1));
            out.insert(out.end(), v.text.begin(), v.text.end());
            out.push_back(0);
            return true;
        case Kind::None: break;
    }
    return fail("no kind");
}

const char* KindName(Kind k) {
    switch (k) {
        case Kind::None: return "none";
        case Kind::Long: return "long";
        case Kind::Small: return "small";
        case Kind::Enum16: return "enum16";
        case Kind::Bytes: return "byte array";
        case Kind::String: return "string";
    }
    return "?";
}

}  // namespace

const char* CodeText(Code code) {
    switch (code) {
        case Code::Ok: return "ok";
        case Code::BadMagic: return "bad magic";
        case Code::OtherInterface: return "another interface";
        case Code::OtherVersion: return "another version";
        case Code::UnknownProcedure: return "unknown procedure";
        case Code::BadLength: return "body length not the procedure's";
        case Code::TooLarge: return "body length above the largest request";
        case Code::Enum16Range: return "enum16 above 32767";
        case Code::BadString: return "malformed string";
        case Code::Stopping: return "server stopping";
        case Code::Failed: return "routine failed";
    }
    return "unknown code";
}

// Takes the raw number from a reply header. The eight refusals of a malformed or mismatched
// request become one status, and a number that is no known code counts as a bad reply.
Status StatusOf(std::uint32_t code) {
    switch (static_cast<Code>(code)) {
        case Code::Ok: return Status::Ok;
        case Code::BadMagic:
        case Code::OtherInterface:
        case Code::OtherVersion:
        case Code::UnknownProcedure:
        case Code::BadLength:
        case Code::TooLarge:
        case Code::Enum16Range:
        case Code::BadString: return Status::Refused;
        case Code::Stopping: return Status::ServerStopping;
        case Code::Failed: return Status::Failed;
    }
    return Status::BadReply;
}

// Accepts the 8-4-4-4-12 form without braces, in either letter case. Bytes are stored in the order
// of the text, with no swapping of the first three groups, and *bytes is left alone on failure.
bool ParseUuid(const std::string& text, std::array<std::uint8_t, 16>* bytes) {
    if (text.size() != 36) return false;
    std::array<std::uint8_t, 16> b{};
    std::size_t n = 0;
    // The high digit waiting for its partner, or -1. The dashes come after 8, 12, 16 and 20
    // digits, so none of them splits a pair.
    int half = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
            continue;
        }
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0) return false;
        if (half < 0) {
            half = v;
        } else {
            // The digits 3 and f give 3 << 4 | 15, which is 63. The 36 characters less 4 dashes
            // are 32 digits, so n stops at 16.
            b[n++] = static_cast<std::uint8_t>(half << 4 | v);
            half = -1;
        }
    }
    if (bytes) *bytes = b;
    return true;
}

// Works out the body sizes of each procedure once, so that parsing can judge a length before it
// reads the body. The first fault found stays in invalid_, and later checks are skipped once it is
// set.
Table::Table(const Interface& iface) : iface_(iface) {
    if (!ParseUuid(iface_.uuid, &uuid_)) invalid_ = "the interface UUID \"" + iface_.uuid + "\" is malformed";
    for (const Procedure& proc : iface_.procedures) {
        // The row points into iface_.procedures, so that list must not change while the rows are
        // in use. The reply size starts with the result, to which the returned parameters are
        // added.
        Row row{&proc, 0, 0, ResultSize(proc.result)};
        const std::string where = "procedure " + std::to_string(proc.number) + " (" + proc.name + ")";
        if (invalid_.empty() && proc.result != Kind::None && ResultSize(proc.result) == 0)
            invalid_ = where + ": a " + KindName(proc.result) + " cannot be a result";
        for (const Param& p : proc.params) {
            // After a fault the sums of this row are incomplete, which is one reason an invalid
            // table must not be used.
            if (!invalid_.empty()) break;
            const std::string at = where + ", parameter " + p.name + ": ";
            if (p.kind == Kind::None)
                invalid_ = at + "no kind";
            else if (p.kind == Kind::String && p.dir != Dir::In)
                invalid_ = at + "a string is [in] only";
            else if (p.kind == Kind::Bytes && (p.size == 0 || p.size > kBytesMax))
                invalid_ = at + "a byte array of " + std::to_string(p.size) + " bytes";
            else if (p.kind != Kind::Bytes && p.size != 0)
                invalid_ = at + "a size on a " + KindName(p.kind);
            if (Sent(p.dir)) row.fixedBody += FixedSize(p);
            // Strings are counted apart because their length varies. A long and a string, both
            // sent, give fixedBody 8 and strings 1, so a body may take 9 to 8 + kStringMax bytes.
            if (p.kind == Kind::String) ++row.strings;
            if (Returned(p.dir)) row.replyBody += FixedSize(p);
        }
        largestBody_ = std::max(largestBody_, row.fixedBody + row.strings * std::size_t{kStringMax});
        rows_.push_back(row);
    }
    // Find() does a binary search on this order, and the duplicate check below needs equal numbers
    // side by side.
    std::sort(rows_.begin(), rows_.end(),
              [](const Row& a, const Row& b) { return a.procedure->number < b.procedure->number; });
    for (std::size_t i = 1; i < rows_.size() && invalid_.empty(); ++i)
        if (rows_[i].procedure->number == rows_[i - 1].procedure->number)
            invalid_ = "procedure number " + std::to_string(rows_[i].procedure->number) + " appears twice";
}

bool Table::Valid(std::string* why) const {
    if (why) *why = invalid_;
    return invalid_.empty();
}

// Null for a number that is not in the interface. The pointer leads into rows_, so it lasts no
// longer than the table.
const Table::Row* Table::Find(std::uint16_t number) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), number,
                               [](const Row& r, std::uint16_t n) { return r.procedure->number < n; });
    return it != rows_.end() && it->procedure->number == number ? &*it : nullptr;
}

// Gives one of three states: Incomplete with the total size to wait for, Refused with a code, or
// Complete with one value for each parameter. Call it again with the whole buffer, not just the
// new bytes, when more has arrived.
Parsed ParseRequest(const Table& table, std::span<const std::uint8_t> bytes) {
    Parsed r;
    auto refuse = [&](Code c) {
        r.state = Parsed::State::Refused;
        r.refusal = c;
        // Drops the values read before the fault, so a refusal does not carry half a request.
        r.params.clear();
        return r;
    };
    // Each header field is judged as soon as it has arrived, so a peer learns of a wrong
    // interface without having to send a body first.
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    auto incomplete = [&](std::size_t needed) {
        r.state = Parsed::State::Incomplete;
        r.needed = needed;
        return r;
    };
    // Until the header is whole the body length is unknown, so the header size is all that can be
    // asked for. The fields end at 4 (magic), 20 (UUID), 24 (version), 26 (procedure) and 30 (body
    // length).
    if (n < 4) return incomplete(kRequestHeaderSize);
    if (Get32(p) != kRequestMagic) return refuse(Code::BadMagic);
    if (n < 20) return incomplete(kRequestHeaderSize);
    if (std::memcmp(p + 4, table.Uuid().data(), 16) != 0) return refuse(Code::OtherInterface);
    if (n < 24) return incomplete(kRequestHeaderSize);
    // Major and minor must both be equal; a newer minor version is not accepted in place of an
    // older one.
    if (Get16(p + 20) != table.interface().versionMajor || Get16(p + 22) != table.interface().versionMinor)
        return refuse(Code::OtherVersion);
    if (n < 26) return incomplete(kRequestHeaderSize);
    const Table::Row* row = table.Find(Get16(p + 24));
    if (!row) return refuse(Code::UnknownProcedure);
    if (n < kRequestHeaderSize) return incomplete(kRequestHeaderSize);
    const std::uint32_t bodyLength = Get32(p + 26);
    // Comes before any request for more bytes, so needed cannot exceed the header plus the largest
    // body in the table.
    if (bodyLength > table.LargestBody()) return refuse(Code::TooLarge);
    // Each string adds at least one byte to its count, the terminator, hence the lower bound of
    // fixedBody + strings.
    if (bodyLength < row->fixedBody + row->strings ||
        bodyLength > row->fixedBody + row->strings * std::size_t{kStringMax})
        return refuse(Code::BadLength);
    const std::size_t total = kRequestHeaderSize + bodyLength;
    // The span must hold a single request; bytes after its end are refused, not kept for a next
    // one.
    if (n > total) return refuse(Code::BadLength);
    if (n < total) return incomplete(total);

    // The body: every parameter in order, the out ones made zero for the routine.
    const Procedure& proc = *row->procedure;
    // Parameters that are not sent get a slot too, so an index here matches the index in the
    // procedure, as EncodeReply expects.
    r.params.resize(proc.params.size());
    std::size_t at = kRequestHeaderSize;
    for (std::size_t i = 0; i < proc.params.size(); ++i) {
        const Param& param = proc.params[i];
        Value& v = r.params[i];
        if (!Sent(param.dir)) {
            if (param.kind == Kind::Bytes) v.bytes.assign(param.size, 0);
            continue;
        }
        // Cannot wrap: at moves on only after the bytes it passes were found to be within left.
        const std::size_t left = total - at;
        switch (param.kind) {
            case Kind::Long:
            case Kind::Small:
            case Kind::Enum16: {
                const std::size_t size = FixedSize(param);
                // The length test above bounds the body as a whole, not its split. A string may
                // claim bytes meant for the parameters after it, so the room is checked again for
                // each one.
                if (left < size) return refuse(Code::BadLength);
                v.number = GetNumber(param.kind, p + at);
                if (param.kind == Kind::Enum16 && v.number > kEnum16Max) return refuse(Code::Enum16Range);
                at += size;
                break;
            }
            case Kind::Bytes:
                if (left < param.size) return refuse(Code::BadLength);
                v.bytes.assign(p + at, p + at + param.size);
                at += param.size;
                break;
            case Kind::String: {
                if (left < 4) return refuse(Code::BadLength);
                const std::uint32_t count = Get32(p + at);
                if (count == 0 || count > kStringMax) return refuse(Code::BadString);
                // Written as a subtraction, which the test for 4 bytes above keeps from wrapping.
                if (left - 4 < count) return refuse(Code::BadLength);
                const auto* chars = reinterpret_cast<const char*>(p + at + 4);
                // The one NUL must be the last character. For "ab" the count is 3 and the bytes
                // are 61 62 00, so two characters are kept and at moves by 7. With count 1 memchr
                // looks at nothing and the text is empty.
                if (chars[count - 1] != 0 || std::memchr(chars, 0, count - 1)) return refuse(Code::BadString);
                v.text.assign(chars, count - 1);
                at += 4 + count;
                break;
            }
            case Kind::None: return refuse(Code::UnknownProcedure);  // a table Valid() refuses
        }
    }
    // Catches a body whose length is in range but whose strings are shorter than that length
    // implies.
    if (at != total) return refuse(Code::BadLength);
    r.state = Parsed::State::Complete;
    r.procedure = proc.number;
    return r;
}

bool EncodeRequest(const Table& table, std::uint16_t procedure, const std::vector<Value>& params,
                   std::vector<std::uint8_t>* out, std::string* why) {
    const Table::Row* row = table.Find(procedure);
    if (!row) {
        if (why) *why = "no procedure " + std::to_string(procedure) + " in the interface";
        return false;
    }
    const Procedure& proc = *row->procedure;
    if (params.size() != proc.params.size()) {
        if (why)
            *why = std::to_string(params.size()) + " values for the " + std::to_string(proc.params.size()) +
                   " parameters of " + proc.name;
        return false;
    }
    // Built apart from *out, because the header needs its length and a value that does not fit
    // must leave *out untouched.
    std::vector<std::uint8_t> body;
    body.reserve(row->fixedBody);
    for (std::size_t i = 0; i < params.size(); ++i)
        if (Sent(proc.params[i].dir) && !PutValue(body, proc.params[i], params[i], why)) return false;
    out->clear();
    out->reserve(kRequestHeaderSize + body.size());
    Put32(*out, kRequestMagic);
    out->insert(out->end(), table.Uuid().begin(), table.Uuid().end());
    Put16(*out, table.interface().versionMajor);
    Put16(*out, table.interface().versionMinor);
    Put16(*out, procedure);
    Put32(*out, static_cast<std::uint32_t>(body.size()));
    out->insert(out->end(), body.begin(), body.end());
    return true;
}

bool EncodeReply(const Table& table, std::uint16_t procedure, const std::vector<Value>& params, const Value& result,
                 std::vector<std::uint8_t>* out, std::string* why) {
    const Table::Row* row = table.Find(procedure);
    if (!row || params.size() != row->procedure->params.size()) {
        if (why) *why = "the values do not match procedure " + std::to_string(procedure);
        return false;
    }
    const Procedure& proc = *row->procedure;
    out->clear();
    out->reserve(kReplyHeaderSize + row->replyBody);
    Put32(*out, kReplyMagic);
    Put32(*out, static_cast<std::uint32_t>(Code::Ok));
    // The length goes out ahead of the values. It holds because returned parameters have a fixed
    // size, strings being [in] only in a valid table.
    Put32(*out, static_cast<std::uint32_t>(row->replyBody));
    // Values go straight into *out after the header, so when this returns false *out holds part of
    // a reply and must not be sent.
    for (std::size_t i = 0; i < params.size(); ++i)
        if (Returned(proc.params[i].dir) && !PutValue(*out, proc.params[i], params[i], why)) return false;
    if (proc.result != Kind::None && !PutNumber(*out, proc.result, result.number)) {
        if (why) *why = "result " + std::to_string(result.number) + " does not fit a " + KindName(proc.result);
        return false;
    }
    return true;
}

// A reply with no body, for a call that has no values to return.
std::vector<std::uint8_t> EncodeStatusReply(Code code) {
    std::vector<std::uint8_t> out;
    Put32(out, kReplyMagic);
    Put32(out, static_cast<std::uint32_t>(code));
    Put32(out, 0);
    return out;
}

bool ParseReplyHeader(std::span<const std::uint8_t> header, std::uint32_t* code, std::uint32_t* bodyLength) {
    // Checks the size and the magic only. The code is passed on as it came, for StatusOf to judge,
    // and the body length is for the caller to bound.
    if (header.size() < kReplyHeaderSize || Get32(header.data()) != kReplyMagic) return false;
    *code = Get32(header.data() + 4);
    *bodyLength = Get32(header.data() + 8);
    return true;
}

bool DecodeReplyBody(const Table& table, std::uint16_t procedure, std::span<const std::uint8_t> body,
                     std::vector<Value>& params, Value* result) {
    const Table::Row* row = table.Find(procedure);
    // A body of exactly replyBody bytes is what keeps the unchecked reads below inside the span.
    if (!row || body.size() != row->replyBody || params.size() != row->procedure->params.size()) return false;
    const Procedure& proc = *row->procedure;
    const std::uint8_t* p = body.data();
    // Checked whole before anything is written, so a bad reply leaves params as they were.
    for (std::size_t i = 0, at = 0; i <= params.size(); ++i) {
        // The extra last pass, with i equal to params.size(), looks at the result, which lies
        // right after the returned parameters.
        const Kind k = i < params.size() ? proc.params[i].kind : proc.result;
        if (i < params.size() && !Returned(proc.params[i].dir)) continue;
        if (k == Kind::Enum16 && GetNumber(k, p + at) > kEnum16Max) return false;
        if (i < params.size()) at += FixedSize(proc.params[i]);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Param& param = proc.params[i];
        // Parameters that are only sent keep the values the caller put in.
        if (!Returned(param.dir)) continue;
        if (param.kind == Kind::Bytes)
            params[i].bytes.assign(p, p + param.size);
        else
            params[i].number = GetNumber(param.kind, p);
        p += FixedSize(param);
    }
    // By now p has passed the returned parameters and stands at the result. A procedure without
    // one gives 0, and nothing is read.
    if (result) *result = Value{GetNumber(proc.result, p), {}, {}};
    return true;
}

}  // namespace platform::rpc::wire
