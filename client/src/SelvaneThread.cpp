/*
 * Turns each key posted to the relay thread into one window message. The loop hands messages
 * without a window to the relay step, which fetches the record for the key, reads its text header
 * for the destination, and uses the message number and wParam to choose a table row. That row
 * names the type the payload is decoded into, and the decoded storage lives just long enough for a
 * synchronous send. The record buffer is a member reused for every message, which is sound because
 * a single thread runs the loop and finishes one message before taking the next.
 */
#include "SelvaneThread.h"

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "HostPosts.h"
#include "OrvelApiXdr.h"
#include "OrvelXdr.hpp"
#include "RelayTables.h"
#include "SelvaneLibrary.h"
#include "TrellanStubs.h"
#include "platform/DebugOutput.h"
#include "platform/Mailbox.h"

namespace selvane {
namespace {

using namespace trellan::relay;

// The bytes '1', '2', '0', 0 give 1, then 12, then 120, and the zero byte ends the number. A
// leading blank ends it at once, giving 0.
std::uint32_t ReadField(const trellan::ReplyRecord& record, std::size_t offset, std::size_t length) {
    std::uint32_t value = 0;
    for (std::size_t i = offset; i < offset + length; ++i) {
        const std::uint8_t c = record[i];
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// A decoded payload: zeroed storage of the row's size, released with the row's coder.
class Decoded {
public:
    // The size is rounded up to whole 8-byte units: a 12-byte type gets (12 + 7) / 8 = 2 units, 16
    // bytes. The record must outlive this object and stay unchanged, since the destructor passes
    // the same payload pointer again.
    Decoded(const PayloadType& type, trellan::ReplyRecord& record)
        : type_(type),
          payload_(record.data() + trellan::kPayloadOffset),
          storage_((type.size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t)) {
        // Decoding errors are not reported: the window gets the record as far as it decoded.
        ClientsXdrDeserialize(type_.coder, storage_.data(), payload_);
    }
    // Runs before the vector frees its memory, so the coder can still reach whatever the decoded
    // record points to.
    ~Decoded() { XdrDeallocate(type_.coder, storage_.data(), payload_); }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    void* Record() { return storage_.data(); }
    std::uint32_t Unit() const {
        std::uint32_t value;
        std::memcpy(&value, storage_.data(), sizeof value);
        return value;
    }

private:
    const PayloadType& type_;
    std::uint8_t* payload_;
    // Whole 64-bit units (no padding), value-initialised: every byte zero. The records hold
    // nothing aligned beyond 8 bytes.
    std::vector<std::uint64_t> storage_;
};

LPARAM PointerTo(void* record) { return reinterpret_cast<LPARAM>(record); }

}  // namespace

trellan::ReplyHeader ReadRelayHeader(const trellan::ReplyRecord& record) {
    trellan::ReplyHeader header;
    header.replyWindow = ReadField(record, trellan::kReplyWindowOffset, 11);
    header.replyMessage = ReadField(record, trellan::kReplyMessageOffset, 6);
    header.value = ReadField(record, trellan::kHeaderValueOffset, 6);
    return header;
}

SelvaneThread::SelvaneThread()
    : SelvaneThread([]() -> std::shared_ptr<platform::rpc::RpcClient> {
          // Looked up at every message rather than once at construction, so a re-bind or a newly
          // installed library takes effect from the next message.
          SelvaneLibrary* library = CurrentLibrary();
          return library ? library->Client() : nullptr;
      }) {}

SelvaneThread::SelvaneThread(ClientSource client) : client_(std::move(client)) {}

// The thread captures this, so the object must stay in place until the join; the destructor's Stop
// sees to that.
bool SelvaneThread::Start() {
    return thread_.Start([this] { Loop(); });
}

// Must be called from another thread, because it waits for the loop to end.
void SelvaneThread::Stop() {
    if (!thread_.Running()) return;
    PostThreadMessage(thread_.Id(), WM_QUIT, 0, 0);
    thread_.Join();
}

void SelvaneThread::Loop() {
    pthread_setname_np(pthread_self(), "SelvaneThread");  // as the class: found by name in a debugger
    // Of what other processes post, the relay thread takes the manager's relay messages alone;
    // its own process's posts (the library's own WM_QUIT at unload) are untouched.
    platform::SetThreadForeignPostFilter(&TakeRelayMessagesOnly);
    MSG msg{};
    // Both WM_QUIT (0) and an error (negative) end the loop.
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        if (msg.hwnd) {
            DispatchMessage(&msg);
            continue;
        }
        try {
            RelayMessage(msg);
        } catch (...) {
            // One message is lost; the thread goes on with the next.
        }
    }
}

void SelvaneThread::RelayMessage(const MSG& msg) {
    // Bytes the fetch leaves unwritten then read as zero, not as leftovers of the previous
    // message.
    record_.fill(0);
    std::shared_ptr<platform::rpc::RpcClient> client = client_ ? client_() : nullptr;
    if (!client) return;
    bool fetched = false;
    const auto key = static_cast<std::uint32_t>(msg.lParam);
    if (trellan::TrellanFetchReply(*client, record_, key, &fetched) != platform::rpc::Status::Ok || !fetched) return;
    // Gives up the reference before the send, which may block for as long as the window likes; a
    // client dropped by an unbind is not kept alive meanwhile.
    client.reset();

    const trellan::ReplyHeader header = ReadRelayHeader(record_);
    if (header.replyWindow == 0) return;
    const HWND window = header.replyWindow;
    const UINT message = header.replyMessage;
    const auto code = static_cast<std::uint32_t>(msg.wParam);

    if (msg.message == WM_RELAY_NVM_FTP_READY) {
        // Posted, not sent: only a number travels, so nothing has to outlive the call and the
        // relay need not wait for the window.
        if (code == kNvmFtpReadyWParam) PostMessage(window, message, header.value, 0);
        return;
    }
    if (msg.message == WM_RELAY_EVENT) {
        const EventRow* row = FindEventRow(code);
        if (!row) return;
        const WPARAM w = row->wParamZero ? 0 : code;
        if (row->lParam == EventLParam::None) {
            SendMessage(window, message, w, 0);
            return;
        }
        Decoded decoded(row->type, record_);
        // A Value row passes the first 32 bits of the decoded record as the number itself; the
        // other rows pass its address, which ends with this block.
        const LPARAM l =
            row->lParam == EventLParam::Value ? static_cast<LPARAM>(decoded.Unit()) : PointerTo(decoded.Record());
        SendMessage(window, message, w, l);
        return;
    }
    if (msg.message == WM_RELAY_NOTIFY) {
        const NotifyRow* row = FindNotifyRow(code);
        if (!row) return;
        // A row without a coder has no payload to decode, so the code alone is sent.
        if (!row->type.coder) {
            SendMessage(window, message, code, 0);
            return;
        }
        Decoded decoded(row->type, record_);
        SendMessage(window, message, code, PointerTo(decoded.Record()));
        return;
    }
    // Every other message number is looked up as a result, whose row depends on the header's value
    // as well as the code.
    const ResultTable* table = FindResultTable(msg.message);
    if (!table) return;
    const ResultRow* row = FindResultRow(*table, code, header.value);
    if (!row) return;
    Decoded decoded(row->type, record_);
    if (msg.message == WM_RELAY_DIAG_REPLY && code == kOpenSessionKind) {
        const auto* status = static_cast<const orvelxdr::DiagOpenSessionStatus*>(decoded.Record());
        OutputDebugString(status->enumValue == 0 ? "Opening Session OK\n" : "Opening Session Not OK\n");
    }
    SendMessage(window, message, ResultWParamFor(*table, code, header.value), PointerTo(decoded.Record()));
}

}  // namespace selvane
