// The registration and forwarding exports, defined from their rows (Exports.def). Each one
// catches everything (Forward is noexcept and turns any failure into FALSE).
#include <cstdint>

#include "Forwarding.h"
#include "OrvelXdr.hpp"
#include "Selvane32.h"

using selvane::EncodeWithTarget;
using selvane::Forward;
using selvane::ForwardRequest;

namespace {

// Stores the coder and record as pointers without copying the record, so the record must stay
// alive until Forward has returned. Exports without an argument pass null for both and still get
// the default encoder.
ForwardRequest Request(const char* name, std::uint16_t procedure, std::uint32_t window, std::uint32_t message,
                       std::uint32_t subOperation, std::uint8_t flag, XdrCoder coder, const void* record,
                       selvane::ArgumentEncoder encode = &selvane::EncodeRecord) {
    ForwardRequest r;
    r.exportName = name;
    r.procedure = procedure;
    r.replyWindow = window;
    r.replyMessage = message;
    // Takes 32 bits because NOTIFY passes the caller's category through here.
    r.subOperation = subOperation;
    r.flag = flag;
    r.coder = coder;
    r.record = record;
    r.encode = encode;
    return r;
}

}  // namespace

// The one routine behind the result-callback names, and the target of their aliases.
extern "C" __attribute__((visibility("hidden"))) void SelvaneResultCallback(uint32_t) {}

// The id arrives by value, so the request points at the parameter itself, which lives until the
// export returns.
#define EVENTID(name, procedure)                                                                           \
    SELVANE_API int32_t name(uint32_t window, uint32_t message, uint32_t eventId) {                        \
        return Forward(Request(#name, procedure, window, message, 0, 0, &orvelxdr::XdrEventId, &eventId)); \
    }
// The category travels as the sub-operation: a category of 5 gives procedure 7, sub-operation 5,
// although the table's row shows 0 there.
#define NOTIFY(name, flag)                                                                    \
    SELVANE_API int32_t name(uint32_t window, uint32_t message, uint32_t category) {          \
        return Forward(Request(#name, 7, window, message, category, flag, nullptr, nullptr)); \
    }
// Differs from FORWARD only in the encoder, which is instantiated for the record's codec type.
#define TARGET(name, procedure, sub, T)                                                              \
    SELVANE_API int32_t name(uint32_t window, uint32_t message, const void* record) {                \
        return Forward(Request(#name, procedure, window, message, sub, 0, &orvelxdr::Xdr##T, record, \
                               &EncodeWithTarget<orvelxdr::T>));                                     \
    }
// Procedure 9 and flag 1 are written both here and in the table's UNREG macro, so they must change
// together.
#define UNREG(name, sub, T)                                                                    \
    SELVANE_API int32_t name(uint32_t window, uint32_t message, const void* record) {          \
        return Forward(Request(#name, 9, window, message, sub, 1, &orvelxdr::Xdr##T, record)); \
    }
#define FORWARD(name, procedure, sub, T)                                                               \
    SELVANE_API int32_t name(uint32_t window, uint32_t message, const void* record) {                  \
        return Forward(Request(#name, procedure, window, message, sub, 0, &orvelxdr::Xdr##T, record)); \
    }
#define FORWARD0(name, procedure, sub)                                                        \
    SELVANE_API int32_t name(uint32_t window, uint32_t message) {                             \
        return Forward(Request(#name, procedure, window, message, sub, 0, nullptr, nullptr)); \
    }
// Both names share one address, so a call through the alias carries the name of its target in
// exportName. GCC needs that target defined in this same translation unit, and the signature fits
// a FORWARD0 export.
#define ALIAS(name, of) extern "C" int32_t name(uint32_t window, uint32_t message) __attribute__((alias(#of)));
// The record is never read, so null is accepted.
#define NOOP_RECORD(name) \
    SELVANE_API int32_t name(uint32_t, uint32_t, const void*) { return 0; }
#define NOOP_VALUE(name) \
    SELVANE_API int32_t name(uint32_t) { return 0; }
// The attribute names a linker symbol, which works because the routine has C linkage and is
// defined above; these callbacks therefore all compare equal as pointers.
#define CALLBACK(name) extern "C" void name(uint32_t value) __attribute__((alias("SelvaneResultCallback")));
// GCC finds the empty routine cannot throw and asks the aliases to say so too; the header's
// declarations are the C ones every caller sees.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"
#include "Exports.def"
#pragma GCC diagnostic pop
