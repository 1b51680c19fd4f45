// TrellanTestClient: a client program of the interface manager for the tests, as a diagnostic
// program would be one: it binds TrellanRpcInterface with no endpoint, calls the manager through
// the client stubs, and runs a relay thread whose message loop receives the manager's relay
// messages, fetches each record with TrellanFetchReply, decodes its payload by kind with the XDR
// coders and reports it.
//
// A line protocol, so that tests drive it through pipes (PeerProcess) and a hundred of them can
// run at once: each argument on the command line and then each line of standard input is one
// command; each command answers one line, "ok ..." or "err ...", in order. Lines starting with
// "! " are notices that come between replies: one per relay message ("relay ...") and one per
// background call that returned ("bg ..."). Numbers are decimal; a byte array is hex, zero-padded
// to its size ("-" for all zero). In requests, "relay" names this client's relay thread and
// "window" its window. STATUS below is platform::rpc::Status as a number (0 is Ok).
//
//   pid | tid | window        this process, its relay thread, its window
//   ping                      "ok STATUS RESULT" (TrellanPing); likewise stop-server, close-call
//   add-client | remove-client | client-count    "ok STATUS COUNT"
//   forward PROC SUB WINDOW MESSAGE RELAY [HEX]  one call of the forwarding family
//   register PROC WINDOW MESSAGE RELAY [HEX]     4, 5, 6, 8
//   notify WINDOW MESSAGE CATEGORY FLAG RELAY    7
//   register-v1 WINDOW MESSAGE SUB FLAG RELAY [HEX]   9
//   text TEXT | text-of N     procedure 0 with TEXT, or with N letters: "ok STATUS"
//   union L1 L2 SUB [HEX] | no-op [HEX] L1 L2   2 and 3 ("ok STATUS RESULT OUT" for 3)
//   query SUB [HEX] | control SUB [HEX]          31 and 32: "ok STATUS RESULT HEX"
//   fetch KEY                 "ok STATUS RESULT HEX" (the 1047 bytes)
//   autofetch 0|1             whether the relay thread fetches (default 1); unfetched relay
//                             messages are reported with their key only
//   spare                     starts a thread that lives on and reads nothing: "ok TID"
//   bg N COMMAND...           runs COMMAND N times at once, each on a thread of its own: "ok" at
//                             once, then "! bg I REPLY" as each returns
//   exit [CODE]
//
// Relay notice: "! relay MSG WPARAM KEY fetched=STATUS/RESULT window=W message=M header=H
// type=NAME decoded=1|0 payload=HEX", the payload the bytes the coder read (the record's
// nonzero prefix for a kind without a type); "type=none" for a kind the relay table does not
// name. Without a fetch: "! relay MSG WPARAM KEY unfetched".
//
// Window notice: "! posted MSG WPARAM LPARAM" for each message at or above WM_USER posted to the
// window (the progress posts of an NVM load, from the manager's process), "! sent MSG WPARAM
// LPARAM" for one sent to it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OrvelXdr.hpp"
#include "RelayThread.h"
#include "TrellanRelay.h"
#include "TrellanRoutines.h"
#include "TrellanStubs.h"
#include "platform/Win.h"

namespace {

using namespace trellan;
using Args = std::vector<std::string>;

std::mutex outLock;
void WriteLine(const std::string& line) {
    std::lock_guard g(outLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
void Notice(const std::string& line) { WriteLine("! " + line); }

RpcClient& Client() {
    static auto* client = new RpcClient(TrellanRpcInterface());
    return *client;
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// ---- the relay table: for each relay message and kind, the record type of the payload ----

struct PayloadType {
    const char* name;
    std::size_t size;
    XdrCoder coder;
};
#define TYPE(T) \
    PayloadType { #T, sizeof(orvelxdr::T), orvelxdr::Xdr##T }

const std::map<std::pair<std::uint32_t, std::uint32_t>, PayloadType>& RelayTable() {
    using namespace trellan::relay;
    static const std::map<std::pair<std::uint32_t, std::uint32_t>, PayloadType> table{
        {{WM_RELAY_DIAG_REPLY, 0}, TYPE(SyncReturnParams)},
        {{WM_RELAY_DIAG_REPLY, 1}, TYPE(DiagRequestStatus)},
        {{WM_RELAY_DIAG_REPLY, 2}, TYPE(DiagOpenSessionStatus)},
        {{WM_RELAY_DIAG_REPLY, 3}, TYPE(RDTConfigAVPSeq)},
        {{WM_RELAY_DIAG_REPLY, 4}, TYPE(DiagSubmitJobStatus)},
        {{WM_RELAY_DIAG_REPLY, 6}, TYPE(DiagSDFaultSeq)},
        {{WM_RELAY_DIAG_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_DIAG_REPLY, 8}, TYPE(SOAStatus)},
        {{WM_RELAY_DIAG_REPLY, 9}, TYPE(DiagReturnStatus)},  // header 1054: CRUMgrAVPSeq (below)
        {{WM_RELAY_DIAG_REPLY, 10}, TYPE(DiagTestStatus)},
        {{WM_RELAY_COUNTERS_REPLY, 0}, TYPE(CounterListReturn)},
        {{WM_RELAY_COUNTERS_REPLY, 1}, TYPE(CounterReturn)},
        {{WM_RELAY_COUNTERS_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_ESSCONFIG_REPLY, 6}, TYPE(ReturnStatusCallback)},
        {{WM_RELAY_ESSCONFIG_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_ESSFAULTLOG_REPLY, 0}, TYPE(EssLogParams)},
        {{WM_RELAY_ESSFAULTLOG_REPLY, 1}, TYPE(EssFaultResetTimeReturn)},
        {{WM_RELAY_ESSFAULTLOG_REPLY, 6}, TYPE(ReturnStatusCallback)},
        {{WM_RELAY_ESSFAULTLOG_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_ESSCOUNTERS_REPLY, 0}, TYPE(CounterListReturn)},
        {{WM_RELAY_ESSCOUNTERS_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_SYSMANAGER_REPLY, 0}, TYPE(StatusList)},
        {{WM_RELAY_SYSMANAGER_REPLY, 1}, TYPE(SMServiceAVPSeq)},
        {{WM_RELAY_SYSMANAGER_REPLY, 2}, TYPE(PlatformIdList)},
        {{WM_RELAY_SYSMANAGER_REPLY, 3}, TYPE(ServiceIdList)},
        {{WM_RELAY_SYSMANAGER_REPLY, 4}, TYPE(PlatformAvailabilityList)},
        {{WM_RELAY_SYSMANAGER_REPLY, 5}, TYPE(ExternalVersionStruct)},
        {{WM_RELAY_SYSMANAGER_REPLY, 6}, TYPE(ReturnStatusCallback)},
        {{WM_RELAY_SYSMANAGER_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_SYSMANAGER_REPLY, 8}, TYPE(SOAStatus)},
        {{WM_RELAY_SYSMANAGER_REPLY, 10}, TYPE(InstallRequestReturn)},
        {{WM_RELAY_MARK_REPLY, 0}, TYPE(MarkServiceAVPSeq)},
        {{WM_RELAY_MARK_REPLY, 1}, TYPE(MarkModuleAVPSeq)},
        {{WM_RELAY_MARK_REPLY, 2}, TYPE(MarkTrayAVPSeq)},
        {{WM_RELAY_MARK_REPLY, 3}, TYPE(MarkCRUAVPSeq)},
        {{WM_RELAY_MARK_REPLY, 4}, TYPE(MarkOutputAVPSeq)},
        {{WM_RELAY_MARK_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_MARK_REPLY, 8}, TYPE(SOAStatus)},
        {{WM_RELAY_SCAN_REPLY, 0}, TYPE(ScanServiceAVPSeq)},
        {{WM_RELAY_SCAN_REPLY, 1}, TYPE(JobAndServiceList)},
        {{WM_RELAY_SCAN_REPLY, 2}, TYPE(ScanCRUAVPSeq)},
        {{WM_RELAY_SCAN_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_SCAN_REPLY, 8}, TYPE(SOAStatus)},
        {{WM_RELAY_COPY_REPLY, 0}, TYPE(CopyServiceAVPSeq)},
        {{WM_RELAY_COPY_REPLY, 1}, TYPE(JobId)},
        {{WM_RELAY_COPY_REPLY, 2}, TYPE(DocumentId)},
        {{WM_RELAY_COPY_REPLY, 3}, TYPE(ImageId)},
        {{WM_RELAY_COPY_REPLY, 4}, TYPE(JobDataList)},
        {{WM_RELAY_COPY_REPLY, 5}, TYPE(AttributeSeq)},
        {{WM_RELAY_COPY_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_COPY_REPLY, 8}, TYPE(SOAStatus)},
        {{WM_RELAY_IP_REPLY, 0}, TYPE(IPServiceAVPSeq)},
        {{WM_RELAY_IP_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_IP_REPLY, 8}, TYPE(SOAStatus)},
        {{WM_RELAY_UI_REPLY, 0}, TYPE(UIClientServiceAVPSeq)},
        {{WM_RELAY_UI_REPLY, 1}, TYPE(PlatformVersionStruct)},
        {{WM_RELAY_UI_REPLY, 5}, TYPE(AttributeSeq)},
        {{WM_RELAY_UI_REPLY, 6}, TYPE(ReturnStatusCallback)},
        {{WM_RELAY_FAULTLOG_REPLY, 0}, TYPE(FaultList)},
        {{WM_RELAY_FAULTLOG_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_TRIPLEA_REPLY, 0}, TYPE(TripleAAccountAVPSeq)},
        {{WM_RELAY_TRIPLEA_REPLY, 1}, TYPE(TripleAAccountReturn)},
        {{WM_RELAY_TRIPLEA_REPLY, 2}, TYPE(TripleAFindReturnParams)},
        {{WM_RELAY_TRIPLEA_REPLY, 3}, TYPE(TripleAReturnStatus)},
        {{WM_RELAY_TRIPLEA_REPLY, 4}, TYPE(TripleAServiceAVPSeq)},
        {{WM_RELAY_TRIPLEA_REPLY, 6}, TYPE(ReturnStatusCallback)},
        {{WM_RELAY_QMPM_REPLY, 0}, TYPE(QMPlatformManagerAVPSeq)},
        {{WM_RELAY_QMPM_REPLY, 1}, TYPE(PlatformVersionStruct)},
        {{WM_RELAY_QMPM_REPLY, 2}, TYPE(EnterPowerSaverModeStatus)},
        {{WM_RELAY_QMPM_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_QMPM_REPLY, 8}, TYPE(SOAStatus)},
        {{WM_RELAY_VIDEOMANAGER_REPLY, 0}, TYPE(VMServiceAVPSeq)},
        {{WM_RELAY_VIDEOMANAGER_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_VIDEOMANAGER_REPLY, 8}, TYPE(SOAStatus)},
        {{WM_RELAY_REG_REPLY, 3}, TYPE(ServiceIdList)},
        {{WM_RELAY_REG_REPLY, 5}, PayloadType{"Boolean", sizeof(std::uint32_t), orvelxdr::XdrBoolean}},
        {{WM_RELAY_REG_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_QUEUE_REPLY, 0}, TYPE(ListJobsReturn)},
        {{WM_RELAY_QUEUE_REPLY, 4}, TYPE(JobDataList)},
        {{WM_RELAY_QUEUE_REPLY, 5}, TYPE(AttributeSeq)},
        {{WM_RELAY_QUEUE_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_ESSPM_REPLY, 1}, TYPE(PlatformVersionStruct)},
        {{WM_RELAY_ESSPM_REPLY, 5}, TYPE(AttributeSeq)},
        {{WM_RELAY_ESSPM_REPLY, 6}, TYPE(ReturnStatusCallback)},
        {{WM_RELAY_ESSPM_REPLY, 7}, TYPE(ReturnStatus)},
        {{WM_RELAY_ESSPM_REPLY, 8}, TYPE(SOAStatus)},
        {{WM_RELAY_ESSPM_REPLY, 10}, TYPE(ReturnStatusCallbackStruct)},
        {{WM_RELAY_ESSPM_REPLY, 11}, TYPE(ESSPlatformManagerAVPSeq)},
        {{WM_RELAY_ESSPM_REPLY, 12}, TYPE(ESSPMConfigAVPSeq)},
    };
    return table;
}

const PayloadType* TypeOf(std::uint32_t message, std::uint32_t kind, std::uint32_t header) {
    static const PayloadType cruManager = TYPE(CRUMgrAVPSeq);
    if (message == relay::WM_RELAY_DIAG_REPLY && kind == 9 && header == kHeaderCruManager) return &cruManager;
    auto it = RelayTable().find({message, kind});
    return it == RelayTable().end() ? nullptr : &it->second;
}
#undef TYPE

// ---- the relay thread ----

std::atomic<bool> autoFetch{true};

void Relay(const MSG& m) {
    const auto message = static_cast<std::uint32_t>(m.message);
    const auto kind = static_cast<std::uint32_t>(m.wParam);
    const auto key = static_cast<std::uint32_t>(m.lParam);
    std::string line = "relay " + std::to_string(message) + " " + std::to_string(kind) + " " + std::to_string(key);
    if (!autoFetch) {
        Notice(line + " unfetched");
        return;
    }
    ReplyRecord record{};
    bool found = false;
    const Status status = TrellanFetchReply(Client(), record, key, &found);
    line += " fetched=" + std::to_string(static_cast<int>(status)) + "/" + std::to_string(found ? 1 : 0);
    const auto header = ReadReplyHeader(record);
    const ReplyHeader h = header.value_or(ReplyHeader{});
    line += " window=" + std::to_string(h.replyWindow) + " message=" + std::to_string(h.replyMessage) +
            " header=" + std::to_string(h.value);
    const std::uint8_t* payload = record.data() + kPayloadOffset;
    const PayloadType* type = TypeOf(message, kind, h.value);
    std::size_t shown = kPayloadSize;
    while (shown > 0 && payload[shown - 1] == 0) --shown;
    if (!type) {
        line += " type=none decoded=0";
    } else {
        // Decoded into zeroed storage of the relay thread's own, then released, as the client
        // library's relay does.
        std::vector<std::max_align_t> storage(type->size / sizeof(std::max_align_t) + 1);
        const orvelxdr::XdrResult r = orvelxdr::XdrDecodeChecked(type->coder, storage.data(), payload, kPayloadSize);
        orvelxdr::XdrFreeRecord(type->coder, storage.data());
        line += std::string(" type=") + type->name + " decoded=" + std::to_string(r.ok);
        if (r.ok) shown = r.used;
    }
    Notice(line + " payload=" + Hex(payload, shown));
}

// ---- commands ----

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

DWORD relayThread = 0;
HWND relayWindow = 0;

const std::string& Arg(const Args& a, std::size_t i) {
    if (i >= a.size()) throw Error("missing argument " + std::to_string(i + 1));
    return a[i];
}

long long Int(const Args& a, std::size_t i) {
    const std::string& s = Arg(a, i);
    if (s == "relay") return relayThread;
    if (s == "window") return relayWindow;
    try {
        std::size_t used = 0;
        const long long v = std::stoll(s, &used, 0);
        if (used == s.size()) return v;
    } catch (const std::exception&) {
    }
    throw Error("argument " + std::to_string(i + 1) + " is not a number: " + s);
}

std::uint32_t U32(const Args& a, std::size_t i) { return static_cast<std::uint32_t>(Int(a, i)); }

// A byte array of size bytes from hex (missing or "-": all zero).
std::vector<std::uint8_t> Bytes(const Args& a, std::size_t i, std::size_t size) {
    std::vector<std::uint8_t> out(size, 0);
    if (i >= a.size() || a[i] == "-") return out;
    const std::string& s = a[i];
    if (s.size() % 2 != 0 || s.size() / 2 > size) throw Error("bad hex for a " + std::to_string(size) + "-byte array");
    for (std::size_t k = 0; k < s.size() / 2; ++k)
        out[k] = static_cast<std::uint8_t>(std::stoi(s.substr(2 * k, 2), nullptr, 16));
    return out;
}

std::string Num(Status s) { return std::to_string(static_cast<int>(s)); }
std::string Outcome(Status s, bool result) { return Num(s) + " " + (result ? "1" : "0"); }

using Command = std::function<std::string(const Args&)>;
std::map<std::string, Command>& Commands();
std::string Run(const std::string& line);

std::string Record(Status s, bool result, const ReplyRecord& r) {
    return Outcome(s, result) + " " + Hex(r.data(), r.size());
}

std::map<std::string, Command>& Commands() {
    static std::map<std::string, Command> table{
        {"pid", [](const Args&) { return std::to_string(getpid()); }},
        {"tid", [](const Args&) { return std::to_string(relayThread); }},
        {"window", [](const Args&) { return std::to_string(relayWindow); }},
        {"ping",
         [](const Args&) {
             bool r = false;
             const Status s = TrellanPing(Client(), &r);
             return Outcome(s, r);
         }},
        {"stop-server",
         [](const Args&) {
             bool r = false;
             const Status s = TrellanStopServer(Client(), &r);
             return Outcome(s, r);
         }},
        {"close-call",
         [](const Args&) {
             bool r = false;
             const Status s = TrellanCloseCall(Client(), &r);
             return Outcome(s, r);
         }},
        {"add-client",
         [](const Args&) {
             std::int32_t n = 0;
             const Status s = TrellanAddClient(Client(), &n);
             return Num(s) + " " + std::to_string(n);
         }},
        {"remove-client",
         [](const Args&) {
             std::int32_t n = 0;
             const Status s = TrellanRemoveClient(Client(), &n);
             return Num(s) + " " + std::to_string(n);
         }},
        {"client-count",
         [](const Args&) {
             std::int32_t n = 0;
             const Status s = TrellanGetClientCount(Client(), &n);
             return Num(s) + " " + std::to_string(n);
         }},
        {"forward",
         [](const Args& a) {
             const auto buffer = Bytes(a, 5, kXdrBufferSize);
             bool r = false;
             const Status s = TrellanForwardCall(Client(), static_cast<std::uint16_t>(Int(a, 0)), U32(a, 2), U32(a, 3),
                                                 buffer.data(), static_cast<std::uint16_t>(Int(a, 1)), U32(a, 4), &r);
             return Outcome(s, r);
         }},
        {"register",
         [](const Args& a) {
             const auto buffer = Bytes(a, 4, kXdrBufferSize);
             bool r = false;
             Status s = Status::BadArguments;
             switch (Int(a, 0)) {
                 case kTrellanRegisterForEvent:
                     s = TrellanRegisterForEvent(Client(), U32(a, 1), U32(a, 2), buffer.data(), U32(a, 3), &r);
                     break;
                 case kTrellanUnregisterForEvent:
                     s = TrellanUnregisterForEvent(Client(), U32(a, 1), U32(a, 2), buffer.data(), U32(a, 3), &r);
                     break;
                 case kTrellanRegisterForEventV1:
                     s = TrellanRegisterForEventV1(Client(), U32(a, 1), U32(a, 2), buffer.data(), U32(a, 3), &r);
                     break;
                 case kTrellanRegisterForServiceEvent:
                     s = TrellanRegisterForServiceEvent(Client(), U32(a, 1), U32(a, 2), buffer.data(), U32(a, 3), &r);
                     break;
                 default: throw Error("register takes 4, 5, 6 or 8");
             }
             return Outcome(s, r);
         }},
        {"notify",
         [](const Args& a) {
             bool r = false;
             const Status s =
                 TrellanNotifyRegistration(Client(), U32(a, 0), U32(a, 1), static_cast<std::uint16_t>(Int(a, 2)),
                                           static_cast<std::uint8_t>(Int(a, 3)), U32(a, 4), &r);
             return Outcome(s, r);
         }},
        {"register-v1",
         [](const Args& a) {
             const auto buffer = Bytes(a, 5, kXdrBufferSize);
             bool r = false;
             const Status s = TrellanEventRegistrationV1(Client(), U32(a, 0), U32(a, 1), buffer.data(),
                                                         static_cast<std::uint16_t>(Int(a, 2)),
                                                         static_cast<std::uint8_t>(Int(a, 3)), U32(a, 4), &r);
             return Outcome(s, r);
         }},
        {"text",
         [](const Args& a) {
             std::string t;
             for (const auto& w : a) t += (t.empty() ? "" : " ") + w;
             return Num(TrellanTakeText(Client(), t));
         }},
        {"text-of", [](const Args& a) { return Num(TrellanTakeText(Client(), std::string(Int(a, 0), 'x'))); }},
        {"union",
         [](const Args& a) {
             const auto buffer = Bytes(a, 3, kXdrBufferSize);
             bool r = false;
             const Status s = TrellanTakeRpcUnion(Client(), static_cast<std::int32_t>(Int(a, 0)),
                                                  static_cast<std::int32_t>(Int(a, 1)), buffer.data(),
                                                  static_cast<std::uint16_t>(Int(a, 2)), &r);
             return Outcome(s, r);
         }},
        {"no-op",
         [](const Args& a) {
             const auto buffer = Bytes(a, 0, kXdrBufferSize);
             bool r = false;
             std::int32_t out = -1;
             const Status s = TrellanNoOperation(Client(), buffer.data(), static_cast<std::int32_t>(Int(a, 1)),
                                                 static_cast<std::int32_t>(Int(a, 2)), &out, &r);
             return Outcome(s, r) + " " + std::to_string(out);
         }},
        {"query",
         [](const Args& a) {
             const auto bytes = Bytes(a, 1, kReplyRecordSize);
             ReplyRecord record{};
             std::copy(bytes.begin(), bytes.end(), record.begin());
             bool r = false;
             const Status s = TrellanQueryConfiguration(Client(), record, static_cast<std::uint16_t>(Int(a, 0)), &r);
             return Record(s, r, record);
         }},
        {"control",
         [](const Args& a) {
             const auto bytes = Bytes(a, 1, kReplyRecordSize);
             ReplyRecord record{};
             std::copy(bytes.begin(), bytes.end(), record.begin());
             bool r = false;
             const Status s = TrellanControl(Client(), record, static_cast<std::uint16_t>(Int(a, 0)), &r);
             return Record(s, r, record);
         }},
        {"fetch",
         [](const Args& a) {
             ReplyRecord record{};
             bool r = false;
             const Status s = TrellanFetchReply(Client(), record, U32(a, 0), &r);
             return Record(s, r, record);
         }},
        {"autofetch",
         [](const Args& a) {
             autoFetch = Int(a, 0) != 0;
             return std::string();
         }},
        {"spare",
         [](const Args&) {
             std::atomic<DWORD> id{0};
             std::thread([&id] {
                 id = GetCurrentThreadId();
                 for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
             }).detach();
             while (id == 0) std::this_thread::yield();
             return std::to_string(id.load());
         }},
        {"bg",
         [](const Args& a) {
             const long long n = Int(a, 0);
             std::string line;
             for (std::size_t i = 1; i < a.size(); ++i) line += (i > 1 ? " " : "") + a[i];
             if (line.empty()) throw Error("bg needs a command");
             for (long long i = 0; i < n; ++i)
                 std::thread([i, line] { Notice("bg " + std::to_string(i) + " " + Run(line)); }).detach();
             return std::string();
         }},
        {"exit",
         [](const Args& a) -> std::string {
             std::fflush(stdout);
             std::_Exit(a.empty() ? 0 : static_cast<int>(Int(a, 0)));
         }},
    };
    return table;
}

std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    Args args;
    for (std::string w; in >> w;) args.push_back(w);
    auto it = Commands().find(name);
    if (it == Commands().end()) return "err unknown command " + name;
    try {
        const std::string r = it->second(args);
        return r.empty() ? "ok" : "ok " + r;
    } catch (const std::exception& e) {
        return std::string("err ") + e.what();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The relay thread: a message loop whose thread messages are the manager's relay messages.
    platform::Thread relay;
    const auto posted = [](UINT message, WPARAM wParam, LPARAM lParam, bool wasPosted) {
        if (message >= WM_USER)
            Notice(std::string(wasPosted ? "posted " : "sent ") + std::to_string(message) + " " +
                   std::to_string(wParam) + " " + std::to_string(lParam));
    };
    if (!trellan::test::StartRelayThread(relay, relayWindow, relayThread, Relay, posted)) {
        WriteLine("err the relay thread did not start");
        return 1;
    }
    for (int i = 1; i < argc; ++i) WriteLine(Run(argv[i]));
    for (std::string line; std::getline(std::cin, line);)
        if (!line.empty()) WriteLine(Run(line));
    PostThreadMessage(relay.Id(), WM_QUIT, 0, 0);
    relay.Join();
    std::fflush(stdout);
    // Background calls may still wait on the manager; they end with the process.
    std::_Exit(0);
}
