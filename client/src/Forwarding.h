#pragma once
// Forwarding: how an export turns one call of a diagnostic program into one call of the
// interface manager. It stands in for the library's RPC client side on Windows: the argument
// record XDR-encoded into a buffer of the call's own, the procedure called through the implicit
// binding with the caller's reply window and message and the relay thread's id, the Boolean
// handed back. The answer comes later, to the reply window, through the relay thread.
//
// The rules it keeps:
// - Each call has its own zeroed buffer (1024 bytes) or record array (1047 bytes); the caller's
//   record is only read, never kept or written.
// - What cannot travel is not sent: a record that does not encode whole (a null text, a null
//   sequence block, more than the buffer holds), a reply message above 65535 and a sub-operation
//   above 32767 give FALSE, a trace line and no call. A record cut short would otherwise reach
//   the machine as a different, valid-looking request.
// - A failed call (no manager, no binding, the manager gone mid-call) is FALSE, never an
//   exception. On a thread that owns windows the wait for the answer serves sent messages (the
//   transport's call does), so the manager may send to this thread's windows while it answers.
#include <cstdint>
#include <cstring>

#include "OrvelXdr.hpp"
#include "SelvaneLibrary.h"
#include "TrellanRelay.h"
#include "TrellanRpcInterface.h"
#include "platform/Types.h"

namespace selvane {

inline constexpr std::uint32_t kMaxReplyMessage = 65535;
inline constexpr std::uint32_t kMaxSubOperation = 32767;

// The callback target's name the registrations carry, which the caller leaves unset.
inline constexpr char kTargetName[] = "TKV";

// Encodes record with coder into buffer (XdrBufferSize bytes, zeroed); false when it does not
// encode whole.
using ArgumentEncoder = bool (*)(XdrCoder coder, const void* record, std::uint8_t* buffer);

// The record as given.
bool EncodeRecord(XdrCoder coder, const void* record, std::uint8_t* buffer);

// A copy of the record with kTargetName as its EventCallbackTarget's name; the caller's record
// is not written (it may be read-only, or registered from two threads at once).
template <class T>
bool EncodeWithTarget(XdrCoder coder, const void* record, std::uint8_t* buffer) {
    T copy;
    std::memcpy(static_cast<void*>(&copy), record, sizeof copy);
    copy.eventCallbackTarget.name = const_cast<char*>(kTargetName);
    return EncodeRecord(coder, &copy, buffer);
}

// One registration or forwarding request.
struct ForwardRequest {
    const char* exportName = "";  // for trace lines
    std::uint16_t procedure = 0;  // 4 to 30
    std::uint32_t replyWindow = 0;
    std::uint32_t replyMessage = 0;
    std::uint32_t subOperation = 0;  // procedures 7, 9 and 10 to 30
    std::uint8_t flag = 0;           // procedures 7 and 9
    XdrCoder coder = nullptr;        // null: no record (the buffer goes zeroed)
    const void* record = nullptr;
    ArgumentEncoder encode = &EncodeRecord;
};

// Runs a request through the library: checks, encodes, calls; the procedure's Boolean, FALSE
// when refused or when the call failed.
BOOL ForwardCall(SelvaneLibrary& library, const ForwardRequest& request);
// As ForwardCall through the installed library; FALSE when none is installed or it is unusable.
BOOL Forward(const ForwardRequest& request) noexcept;

// The synchronous calls of procedures 31 (TrellanQueryConfiguration) and 32 (TrellanControl):
// the argument (coder null: none) encoded into a zeroed record array of the call's own; true
// when the manager answered TRUE, with *answer holding the array it wrote back. On false
// *answer is zeroed.
bool SyncCall(SelvaneLibrary& library, std::uint16_t procedure, std::uint16_t subOperation, XdrCoder coder,
              const void* argument, trellan::ReplyRecord* answer);

// A query's result holder: the decoded answer of the last successful call on this thread, and
// whether it holds one. The pointer a query hands out stays valid until the next query that uses
// the same holder on the same thread. Declare each holder of the library as a thread_local at
// namespace scope, so that each thread has its own and what it holds is released at thread exit
// (the holder needs no constructor to run: its coder is part of its type).
template <class T, XdrCoder Coder>
class ResultHolder {
public:
    constexpr ResultHolder() = default;
    ~ResultHolder() { Release(); }
    ResultHolder(const ResultHolder&) = delete;
    ResultHolder& operator=(const ResultHolder&) = delete;

    // Releases what the holder holds, with its coder, and clears it.
    void Release() {
        if (holdsData_) orvelxdr::XdrFreeRecord(Coder, &record_);
        std::memset(static_cast<void*>(&record_), 0, sizeof record_);
        holdsData_ = false;
    }
    // Decodes an answer (from the array's first byte) into the cleared holder. A damaged answer
    // is kept as far as it decoded and released in full later.
    T* Take(const trellan::ReplyRecord& answer) {
        Release();
        orvelxdr::XdrDecodeChecked(Coder, &record_, answer.data(), XdrBufferSize);
        holdsData_ = true;
        return &record_;
    }
    bool HoldsData() const { return holdsData_; }
    T* Record() { return holdsData_ ? &record_ : nullptr; }

private:
    T record_{};
    bool holdsData_ = false;
};

// A query that answers through a holder: the holder released, the call made; on TRUE the
// answer decoded into it and its record returned; null (the holder empty) otherwise.
template <class T, XdrCoder Coder>
T* QueryIntoHolder(SelvaneLibrary& library, ResultHolder<T, Coder>& holder, std::uint16_t subOperation,
                   XdrCoder argumentCoder, const void* argument) {
    holder.Release();
    trellan::ReplyRecord answer{};
    if (!SyncCall(library, trellan::kTrellanQueryConfiguration, subOperation, argumentCoder, argument, &answer))
        return nullptr;
    return holder.Take(answer);
}

// A line for whoever reads the program's standard error; never a record's contents.
void ForwardTrace(const char* exportName, const char* why);

}  // namespace selvane
