// The stack in Stand Alone mode as the interface manager runs it: InitCoreDLL and
// TerminateTKVCore on a GUI-like thread that owns the client window and the core window, the
// real serial driver answering Stand Alone from the setup file, the exports called from the
// test thread. The read thread runs one poll per step; the simulator's window timers run on
// virtual time. Every message the client window receives is recorded with its thread, whether
// an export was still running, and what the test reads of its record, read inside the handler.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Brannoc32.h"
#include "CoreFixture.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Mutex.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "protocols/Rpc.h"
#include "runtime/ServerTask.h"
#include "services/ServiceMessages.h"
#include "services/ServiceSlots.h"
#include "services/ServiceTypes.h"
#include "services/StackGate.h"

namespace tkv::core::test {
namespace {

namespace types = svc::types;
using Strings = std::vector<std::string>;

constexpr UINT kRunHere = WM_USER + 301;   // lParam: a std::function<void()> to run
constexpr UINT kMarker = WM_USER + 302;    // a posted marker: everything posted before it ran
constexpr std::uintptr_t kMarkTimer = 31;  // due with the simulator's timers, started after them

// One message the client window received.
struct Seen {
    UINT message;
    WPARAM wParam;
    DWORD thread;
    bool duringExport;
    std::string detail;
};

// Puts the separator before a part only when something has been written, so the parts 2 and 39
// with a comma give 2,39 and an empty list gives an empty string. An empty first part leaves no
// separator behind it.
std::string Join(const std::vector<std::string>& parts, const char* separator = " ") {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

template <class T>
std::uint32_t CountOf(LPARAM l) {
    // Reads nothing but the count, so the item type does not matter as long as count lies at the
    // same place for each T; Describe uses std::uint8_t for sequences of differing items.
    return reinterpret_cast<const orvelxdr::XdrSeq<T>*>(l)->count;
}

// The 35 numbers of a progress event: seven groups of five equal values b, b+50 ... b+300,
// with b from 0 to 24.
bool IsProgressData(const orvelxdr::AttributeSeq& values) {
    // The count comes first, as the reads of items[0] up to items[34] rely on it. With b = 3 the
    // items 0 to 4 must be 3, items 5 to 9 must be 53 and items 30 to 34 must be 303, since i / 5
    // rounds down to the group.
    if (values.count != 35) return false;
    const std::uint32_t b = values.items[0];
    if (b > 24) return false;
    for (std::uint32_t i = 0; i < 35; ++i)
        if (values.items[i] != b + 50 * (i / 5)) return false;
    return true;
}

// Turns the event into one line that tests compare as text. The kind decides which arm is read, so
// kinds other than 15 and 16 give only their number. A fault report reads like 16 sub 1
// {2,{0,0},{4,5,6},1,2,0}: the sub value, service, module, the three parts of the fault code, then
// the last three values.
std::string DescribeEvent(const types::DiagServiceEventUnion& e) {
    if (e.kind == 16) {
        const auto& f = e.arm.diagFaultReport;
        const auto& r = f.rec;
        return "16 sub " + std::to_string(f.enumValue) + " {" + std::to_string(r.serviceId) + ",{" +
               std::to_string(r.moduleId.u16Value) + "," + std::to_string(r.moduleId.u16Value2) + "},{" +
               std::to_string(r.faultCode.u32Value) + "," + std::to_string(r.faultCode.u32Value2) + "," +
               std::to_string(r.faultCode.u32Value3) + "}," + std::to_string(r.enumValue) + "," +
               std::to_string(r.enumValue2) + "," + std::to_string(r.u32Value) + "}";
    }
    if (e.kind != 15) return "kind " + std::to_string(e.kind);
    const auto& report = e.arm.diagResultReport;
    std::string out = "15 sub " + std::to_string(report.enumValue) + " object " + std::to_string(report.enumValue2) +
                      " state " + std::to_string(report.enumValue3);
    for (std::uint32_t i = 0; i < report.items.count; ++i) {
        const auto& result = report.items.items[i];
        out += " result " + std::to_string(result.code);
        // Each result shows its code, and codes 34 and 32 their contents too. A null text prints
        // as a dash, because building a std::string from a null pointer is undefined.
        if (result.code == 34) {
            const auto& n = result.arm.diagResult34;
            out += " {" + std::to_string(n.enumValue) + "," + std::to_string(n.enumValue2) + "," +
                   std::to_string(n.enumValue3) + "," + (n.text ? n.text : "-") + "," + (n.text2 ? n.text2 : "-") +
                   "," + (n.text3 ? n.text3 : "-") + "," + std::to_string(n.enumValue4) + "}";
        } else if (result.code == 32) {
            // The numbers are checked rather than printed, so an expected line can say data
            // whatever start value from 0 to 24 the event carries.
            out += IsProgressData(result.arm.attributeSeq) ? " data" : " bad data";
        }
    }
    // Only the number of fault codes and the first of them are printed, for example faults 7 from
    // {21,210,1}; the count is tested first because items[0] needs at least one.
    if (report.faultCodeSeq.count) {
        const auto& f = report.faultCodeSeq.items[0];
        out += " faults " + std::to_string(report.faultCodeSeq.count) + " from {" + std::to_string(f.u32Value) + "," +
               std::to_string(f.u32Value2) + "," + std::to_string(f.u32Value3) + "}";
    }
    return out;
}

// What the tests read of a record, for the messages they check.
std::string Describe(UINT m, WPARAM w, LPARAM l) {
    using namespace types;
    // A null record gives an empty detail whatever the message, so the reads below can rely on a
    // pointer.
    if (l == 0) return {};
    // Kind 7 of every result message is a ReturnStatus.
    if (w == 7 && m >= svc::WM_TKV_ESSPM_RESULT && m <= svc::WM_TKV_SYSMANAGER_RESULT &&
        m != svc::WM_TKV_MACHINE_NOTIFY)
        return "status " + std::to_string(*reinterpret_cast<const ReturnStatus*>(l));
    // The message and its kind (wParam) together fix the record type, and each cast below must
    // match the pair it stands under. A pair that is not listed leaves the switch by break and
    // gives an empty detail.
    switch (m) {
        case svc::WM_TKV_CALL_FAILED: return "mark " + std::to_string(l);
        case svc::WM_TKV_DIAG_RESULT:
            // The record is a pointer to the text pointer, so it is followed twice.
            if (w == 0) return *reinterpret_cast<char* const*>(l);
            if (w == 1) {
                const auto* s = reinterpret_cast<const DiagRequestStatus*>(l);
                return "{" + std::to_string(s->enumValue) + "," + std::to_string(s->enumValue2) + "}";
            }
            if (w == 4) {
                const auto* s = reinterpret_cast<const DiagSubmitJobStatus*>(l);
                return "{" + std::to_string(s->jobId.u32Value) + "," + std::to_string(s->jobId.u32Value2) + "}," +
                       std::to_string(s->enumValue);
            }
            break;
        case svc::WM_TKV_SYSMANAGER_RESULT:
            if (w == 2) {
                const auto* ids = reinterpret_cast<const PlatformIdList*>(l);
                Strings v;
                for (std::uint32_t i = 0; i < ids->count; ++i) v.push_back(std::to_string(ids->items[i]));
                return "{" + Join(v, ",") + "}";
            }
            break;
        case svc::WM_TKV_MARK_RESULT:
            if (w == 0) {
                const auto* seq = reinterpret_cast<const MarkServiceAVPSeq*>(l);
                Strings v;
                for (std::uint32_t i = 0; i < seq->count; ++i) {
                    const auto& a = seq->items[i];
                    std::string s = std::to_string(a.attributeId);
                    // Only attribute 97 has its modules listed, as in 97 57{0,1} 5{1,1} 80{2,1};
                    // the others give their bare id, since moduleSeq is the arm of 97.
                    if (a.attributeId == 97)
                        for (std::uint32_t k = 0; k < a.arm.moduleSeq.count; ++k) {
                            const auto& e = a.arm.moduleSeq.items[k];
                            s += " " + std::to_string(e.moduleKind) + "{" + std::to_string(e.moduleId.u16Value) + "," +
                                 std::to_string(e.moduleId.u16Value2) + "}";
                        }
                    v.push_back(s);
                }
                return Join(v, ";");
            }
            if (w == 1) {
                const auto* seq = reinterpret_cast<const MarkModuleAVPSeq*>(l);
                Strings v;
                for (std::uint32_t i = 0; i < seq->count; ++i) v.push_back(std::to_string(seq->items[i].attributeId));
                return Join(v, ",");
            }
            if (w == 2) {
                const auto* seq = reinterpret_cast<const MarkTrayAVPSeq*>(l);
                Strings v;
                for (std::uint32_t i = 0; i < seq->count; ++i) {
                    const auto& a = seq->items[i];
                    // Shows the value where a test checks it: attribute 126 of tray 3 reads
                    // 126=78, the others just their id.
                    v.push_back(a.attributeId == 126 ? "126=" + std::to_string(a.arm.u8Value)
                                                     : std::to_string(a.attributeId));
                }
                return Join(v, ",");
            }
            break;
        case svc::WM_TKV_TRIPLEA_RESULT:
            if (w == 1) return "status " + std::to_string(reinterpret_cast<const TripleAAccountReturn*>(l)->enumValue);
            break;
        case svc::WM_TKV_ESSPM_RESULT:
        case svc::WM_TKV_QMPM_RESULT:
        case svc::WM_TKV_UI_RESULT:
            if (w == 1) {
                // The four version numbers are added into one, which is 0 only if each of them is
                // 0, so kind 0 0 stands for an all-zero version.
                const auto* v = reinterpret_cast<const PlatformVersionStruct*>(l);
                return "kind " + std::to_string(v->platformVersionUnion.kind) + " " +
                       std::to_string(v->rec.u8Value + v->rec.u16Value + v->rec.u8Value2 + v->rec.u16Value2);
            }
            break;
        case svc::WM_TKV_ESSFAULTLOG_RESULT:
            if (w == 0) {
                const auto* p = reinterpret_cast<const EssLogParams*>(l);
                return "{" +
                       Join({std::to_string(p->enumValue), std::to_string(p->u32Value), std::to_string(p->u32Value2),
                             std::to_string(p->u32Value3), std::to_string(p->u32Value4), std::to_string(p->u32Value5),
                             std::to_string(p->u32Value6)},
                            ",") +
                       "}";
            }
            break;
        case svc::WM_TKV_QUEUE_RESULT:
        case svc::WM_TKV_COUNTERS_RESULT:
        case svc::WM_TKV_ESSCOUNTERS_RESULT:
            if (w == 0) {
                const auto* r = reinterpret_cast<const CounterListReturn*>(l);
                return "{" + std::to_string(r->enumValue) + "," + std::to_string(r->u16Value) + "}";
            }
            break;
        case svc::WM_TKV_COPY_RESULT:
        case svc::WM_TKV_SCAN_RESULT:
        case svc::WM_TKV_IP_RESULT:
        case svc::WM_TKV_VIDEOMANAGER_RESULT:
        case svc::WM_TKV_FAULTLOG_RESULT:
        case svc::WM_TKV_REG_RESULT:
        case svc::WM_TKV_CRUMGR_RESULT: return "count " + std::to_string(CountOf<std::uint8_t>(l));
        case svc::WM_TKV_ESSCONFIG_RESULT:
            return "status " + std::to_string(*reinterpret_cast<const std::uint32_t*>(l));
        case svc::WM_TKV_MACHINE_NOTIFY:
            if (w == 8) {
                const auto* v = reinterpret_cast<const SWVersion*>(l);
                return std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->release) +
                       "." + std::to_string(v->build);
            }
            if (w == 66) {
                const auto* r = reinterpret_cast<const EssConfigGetSimpleObjectResults*>(l);
                return "status " + std::to_string(r->enumValue) + " service " + std::to_string(r->serviceId) +
                       " kind " + std::to_string(r->essConfigValue.kind) + " value " +
                       std::to_string(r->essConfigValue.arm.u32Value);
            }
            if (w == 64) {
                const auto* x = reinterpret_cast<const CounterListXFerData*>(l);
                std::string out = "{" + std::to_string(x->u16Value) + "," + std::to_string(x->u16Value2) + "," +
                                  std::to_string(x->u16Value3) + "," + std::to_string(x->u16Value4) + "}";
                for (std::uint32_t i = 0; i < x->items.count; ++i) {
                    const auto& e = x->items.items[i];
                    out += " " + std::to_string(e.counterId.serviceId) + "/" + std::to_string(e.counterId.u32Value) +
                           ":" + std::to_string(e.enumValue) + "," + std::to_string(e.boolValue);
                }
                return out + " end " + std::to_string(x->enumValue);
            }
            if (w == 72) {
                const auto* r = reinterpret_cast<const EssConfigGetNextRowIndexResults*>(l);
                std::string out = "status " + std::to_string(r->enumValue) + " service " +
                                  std::to_string(r->serviceId) + " index " + std::to_string(r->essConfigIndex.kind);
                // The arm is read only under its own kind; its values print as kind:value, as in
                // index 9950 9901:1 9901:2 9901:3.
                if (r->essConfigIndex.kind == 9950)
                    for (const auto& v : r->essConfigIndex.arm.arm9950)
                        out += " " + std::to_string(v.kind) + ":" + std::to_string(v.arm.u32Value);
                return out;
            }
            if (w == 63) {
                const auto* x = reinterpret_cast<const CounterXFerData*>(l);
                std::string out = "{" + std::to_string(x->u16Value) + "," + std::to_string(x->u16Value2) + "," +
                                  std::to_string(x->u16Value3) + "}";
                for (std::uint32_t i = 0; i < x->items.count; ++i) {
                    const auto& e = x->items.items[i];
                    out += " " + std::to_string(e.counterId.serviceId) + "/" + std::to_string(e.counterId.u32Value) +
                           "=" + std::to_string(e.u32Value);
                }
                return out;
            }
            break;
        case svc::WM_TKV_MACHINE_EVENT:
            if (w == 24) return DescribeEvent(*reinterpret_cast<const DiagServiceEventUnion*>(l));
            if (w == 65) {
                const auto* n = reinterpret_cast<const IImageJobAttNotifyParams*>(l);
                const auto& a = n->iImageJobAttUnion;
                std::string out =
                    "{" + std::to_string(n->jobId.u32Value) + "," + std::to_string(n->jobId.u32Value2) + "} ";
                if (a.attributeId == 13) {
                    // The job state, and the flag where the state's arm carries one (3: running; 7: the
                    // finished item's kind). State 0 carries nothing.
                    const auto& state = a.arm.attr13;
                    out += "13:{" + std::to_string(state.kind);
                    // State 3 with flag 1 gives 13:{3,1}, state 7 with item kind 0 gives 13:{7,0},
                    // and state 0 gives 13:{0}.
                    if (state.kind == 3) out += "," + std::to_string(state.arm.enumValue);
                    if (state.kind == 7) out += "," + std::to_string(state.arm.attr13Item.kind);
                    return out + "}";
                }
                if (a.attributeId == 78) return out + "78:" + std::to_string(a.arm.u16Value);
                return out + std::to_string(a.attributeId);
            }
            if (w == 0) {
                const auto* t = reinterpret_cast<const TagNotifyParameters*>(l);
                std::string out = "service " + std::to_string(t->serviceId) + " module {" +
                                  std::to_string(t->moduleId.u16Value) + "," + std::to_string(t->moduleId.u16Value2) +
                                  "} " + std::to_string(t->enumValue) + " kind " + std::to_string(t->choice.kind);
                if (t->choice.kind == 0)
                    for (std::uint32_t i = 0; i < t->choice.arm.tagSequence.count; ++i)
                        out += " " + std::to_string(t->choice.arm.tagSequence.items[i]);
                return out;
            }
            if (w == 9) return "attribute " + std::to_string(reinterpret_cast<const ScanServiceUnion*>(l)->attributeId);
            if (w == 53) {
                const auto* p = reinterpret_cast<const DiagNVMShortNotifyParameters*>(l);
                std::string out = "service " + std::to_string(p->serviceId) + " module " +
                                  std::to_string(p->moduleEntry.moduleKind) + "{" +
                                  std::to_string(p->moduleEntry.moduleId.u16Value) + "," +
                                  std::to_string(p->moduleEntry.moduleId.u16Value2) + "}";
                for (std::uint32_t i = 0; i < p->nvmValueSeq.count; ++i) {
                    const NVMValue& v = p->nvmValueSeq.items[i];
                    // Starts from the 32-bit member and replaces it for types 1 and 2, whose
                    // 16-bit members hold the value. The long long takes a negative 16-bit number
                    // as well as 4000000000, which would not fit a signed 32-bit integer.
                    long long value = v.arm.u32Value;
                    if (v.valueType == 1) value = v.arm.s16Value;
                    if (v.valueType == 2) value = v.arm.u16Value;
                    out += " " + std::to_string(v.valueType) + ":" + std::to_string(value);
                }
                return out;
            }
            break;
        default: break;
    }
    return {};
}

// The client window: records every message from 1024 up.
class RecordingWindow : public platform::Window {
public:
    // Keeps a reference, so the flag must outlive the window; the fixture declares it before the
    // GUI thread that holds the window.
    explicit RecordingWindow(const std::atomic<bool>& exportRunning) : exportRunning_(exportRunning) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Messages below 1024 (WM_USER) are the system's own and go to the base class, so they are
        // not counted as results.
        if (message < 1024) return platform::Window::onMessage(message, wParam, lParam);
        // Read before the detail is built: a slow summariser could let the export end on the other
        // thread, and the message would be marked as coming after it.
        const bool during = exportRunning_.load();
        std::function<std::string(UINT, WPARAM, LPARAM)> summarise;
        {
            // The summariser is copied under the mutex and called outside it, so one that sleeps
            // does not block Count or Seen_ on the test thread.
            std::lock_guard<std::mutex> lock(mutex_);
            summarise = summarise_;
        }
        std::string detail = summarise ? summarise(message, wParam, lParam) : Describe(message, wParam, lParam);
        std::lock_guard<std::mutex> lock(mutex_);
        // The thread id is taken in the handler, so it names the thread that really served the
        // message. The detail is already finished text here, and the record behind lParam is not
        // needed once the handler returns.
        seen_.push_back({message, wParam, GetCurrentThreadId(), during, std::move(detail)});
        return 0;
    }
    void SetSummarise(std::function<std::string(UINT, WPARAM, LPARAM)> f) {
        std::lock_guard<std::mutex> lock(mutex_);
        summarise_ = std::move(f);
    }
    std::vector<Seen> Seen_() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

private:
    const std::atomic<bool>& exportRunning_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::function<std::string(UINT, WPARAM, LPARAM)> summarise_;
};

// Runs functions sent to it on its thread; notes posted markers and its marker timer.
class ControlWindow : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        // lParam points to the caller's own std::function. That holds only because the message is
        // sent, not posted: the sender stays blocked until the handler has returned.
        if (message == kRunHere) {
            (*reinterpret_cast<std::function<void()>*>(lParam))();
            return 1;
        }
        if (message == kMarker) {
            markers.store(static_cast<long>(wParam));
            return 0;
        }
        if (message == WM_TIMER && wParam == kMarkTimer) {
            // Timers repeat until killed, so this makes the marker a single shot; it is killed
            // before the count tells the test thread that the second is over.
            KillTimer(handle(), kMarkTimer);
            ++markTimerFired;
            return 0;
        }
        return platform::Window::onMessage(message, wParam, lParam);
    }
    std::atomic<long> markers{0};
    std::atomic<long> markTimerFired{0};
};

// The GUI-like thread: its message loop, the client window and the control window.
class GuiThread {
public:
    explicit GuiThread(const std::atomic<bool>& exportRunning) {
        const std::atomic<bool>* running = &exportRunning;
        // Both windows are made on the new thread, which ties their messages to its loop. The
        // pointers are stored before ready_, so whoever sees ready_ as true also sees them set.
        thread_.Start([this, running] {
            ControlWindow control;
            RecordingWindow client(*running);
            control_ = &control;
            client_ = &client;
            ready_.store(true);
            MSG msg;
            while (GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
            // The windows go with the thread.
            client_ = nullptr;
            control_ = nullptr;
        });
        // The wait can give up, so the object may exist without a running loop; SetUp asks Ready
        // before it uses the windows.
        PumpUntil([&] { return ready_.load(); });
    }
    ~GuiThread() {
        // The quit goes to the thread's queue and ends its GetMessage loop; only then can the join
        // return. References got from client() and control() are invalid from there on.
        PostThreadMessage(thread_.Id(), WM_QUIT, 0, 0);
        thread_.Join();
    }
    bool Ready() const { return ready_.load(); }
    DWORD Id() const { return thread_.Id(); }
    RecordingWindow& client() { return *client_; }
    ControlWindow& control() { return *control_; }
    // Runs f on the thread and returns when it has.
    void Run(std::function<void()> f) { SendMessage(control_->handle(), kRunHere, 0, reinterpret_cast<LPARAM>(&f)); }
    // Returns once everything posted to the thread before this call has been handled.
    bool Flush() {
        // Each call posts a higher number, so a marker left from an earlier Flush cannot satisfy
        // this one. Posted messages are handled in order, hence when the number arrives the posts
        // before it have run. lastMarker_ is not atomic, so Flush belongs to one calling thread.
        const long mark = ++lastMarker_;
        if (!PostMessage(control_->handle(), kMarker, static_cast<WPARAM>(mark), 0)) return false;
        return PumpUntil([&] { return control_->markers.load() >= mark; });
    }

private:
    platform::Thread thread_;
    std::atomic<bool> ready_{false};
    ControlWindow* control_ = nullptr;
    RecordingWindow* client_ = nullptr;
    long lastMarker_ = 0;
};

// A server for one program that answers every call with a ReturnStatus equal to its routine.
class RoutineEchoServer : public tkv::ServerTask {
public:
    explicit RoutineEchoServer(tkv::proto::ProtocolStack& stack)
        : ServerTask(stack.runtime(), "SysManagerServerTask", 100, 65535, 1024), stack_(stack) {}
    void Run() override {
        while (tkv::Message* m = channel().Get()) {
            auto* request = static_cast<tkv::proto::RpcRequest*>(m);
            // The routine number comes back as the status, so a result tells which call it belongs
            // to.
            types::ReturnStatus status = request->info.procedure;
            tkv::proto::Rpc::Reply(stack_, request, &status, types::XdrReturnStatus);
            delete request;
        }
    }

private:
    tkv::proto::ProtocolStack& stack_;
};

// The call-back program's answer, as its body length (0: the empty answer).
class AnswerProbe : public tkv::proto::RpcReplyHandler {
public:
    // Hands the base class the address of bodyBytes and the routine that fills it, so the size of
    // a reply can be taken without knowing its type.
    AnswerProbe() : RpcReplyHandler(15000, &bodyBytes, &MeasureBody) {}
    void Complete(std::uint32_t, std::uint32_t) override {
        // Written before done is set, so a thread that sees done as true reads the final value of
        // accepted.
        accepted = success;
        done.store(true);
    }
    static int MeasureBody(XdrStream* s, void* record) {
        // What is left of the reply after the bytes already used is its body: with capacity 24 and
        // used 24 the result is 0, the empty answer. Nothing is consumed, and 1 reports success
        // for each operation.
        if (s->operation == XdrDecode) *static_cast<std::uint32_t*>(record) = s->capacity - s->used;
        return 1;
    }
    // Starts at a value far from 0, so a reply that was not measured cannot pass for an empty one.
    std::uint32_t bodyBytes = 0xFFFFFFFF;
    bool accepted = false;
    std::atomic<bool> done{false};
};

// Arguments written as they are: 4-byte units and strings, cut wherever the case says.
struct RawArguments {
    std::vector<std::uint8_t> bytes;
    RawArguments& Unit(std::uint32_t v) {
        // Highest byte first, as XDR lays out a unit: 9999 is 0x270F and becomes 00 00 27 0F.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    RawArguments& Text(const std::string& s) {
        // An XDR string is its length, its bytes, then zeros up to the next multiple of 4.
        // falmorSrvName has 13 bytes, so 4 + 13 is padded by 3 to 20. Padding the whole buffer
        // works because each earlier entry already ended on a multiple of 4.
        Unit(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        while (bytes.size() % 4) bytes.push_back(0);
        return *this;
    }
    static int Encode(XdrStream* s, void* record) {
        auto& raw = *static_cast<RawArguments*>(record);
        // An empty list succeeds without a transfer. The length is cut to 16 bits, so the
        // arguments must stay below 65536 bytes.
        return raw.bytes.empty() || s->Transfer(raw.bytes.data(), static_cast<std::uint16_t>(raw.bytes.size()));
    }
};

class StandAloneCore : public ::testing::Test {
protected:
    void SetUp() override {
        home =
            (std::filesystem::temp_directory_path() / ("tkv-standalone-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
        std::filesystem::create_directories(home);
        ::setenv("TKV_HOME", home.c_str(), 1);
        // The real serial driver: no makeDriver hook.
        hooks.clockSleep = [this] { clockGate.Sleep(); };
        // The read thread sleeps in the gate between polls, so it polls only when the test steps
        // the gate or opens it.
        hooks.readSleep = [this] { readGate.Sleep(); };
        // Start runs InitCoreDLL later, so the home directory, the hooks and the client window are
        // in place before the core exists.
        SetCoreHooks(hooks);
        gui = std::make_unique<GuiThread>(exportRunning);
        ASSERT_TRUE(gui->Ready());
        SetClientWindowHandle(gui->client().handle());
    }

    void TearDown() override {
        // The gates open first: a clock or read thread still held in its gate could not end, and
        // the termination below would wait for it.
        clockGate.Open();
        readGate.Open();
        // Waits still running on the virtual clock (the driver's timer thread) finish on real time.
        useClock.reset();
        // The core is ended on the thread that started it and owns its window. The check of gui
        // covers a SetUp that stopped early.
        if (gui && gui->Ready()) gui->Run([] { TerminateTKVCore(); });
        SetClientWindowHandle(0);
        gui.reset();
        SetCoreHooks({});
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    // Writes the whole file anew, so earlier settings do not linger. The caller's text lands under
    // the last section and should hold keys only, as a header in it would begin another section.
    void WriteSetup(const std::string& simcfg) {
        std::ofstream(home + "/tkvsetup32.ini")
            << "[TKVCORE]\nCancelCommDlg=1\nConnectionType=2\n[PATHSET]\ncsvPath=" << home << "/\n[SIMCFG]\n"
            << simcfg;
    }

    // Starts the stack on the GUI-like thread, on virtual time unless told otherwise.
    void Start(const std::string& simcfg = "", bool virtualTime = true) {
        // The file and the virtual clock come before InitCoreDLL, so the stack finds this setup
        // and its timers count virtual time from the first one on.
        WriteSetup(simcfg);
        if (virtualTime) useClock = std::make_unique<platform::ScopedClock>(clock);
        int started = -1;
        gui->Run([&] { started = InitCoreDLL(0, 0, 0); });
        ASSERT_EQ(started, 1);
        ASSERT_EQ(TKVConnectionType(), 2);
        platform::MutexLock lock(svc::StackLock());
        // The simulator's timers and posted actions run on the thread of the core window, so what
        // the tests claim about the GUI thread rests on this check.
        ASSERT_EQ(GetWindowThreadProcessId(BrannocApp::Instance().CoreWindow(), nullptr), gui->Id());
    }

    // Calls an export from this thread, marking the time it runs.
    int Export(const std::function<int()>& call) {
        // Set for exactly the length of the call: a message handled in between carries
        // duringExport, which ExpectAllOnTheGuiThreadAfterTheExports rejects. One that arrives
        // later does not.
        exportRunning.store(true);
        const int result = call();
        exportRunning.store(false);
        return result;
    }

    // Lets the read thread poll until the client window has `count` messages, within real time.
    bool StepUntil(std::size_t count) {
        // With a count of 0 this holds at once and no poll is made; tests that expect nothing rely
        // on Settle to catch strays.
        return StepUntil([&] { return gui->client().Count() >= count; });
    }
    bool StepUntil(const std::function<bool()>& done) {
        // The deadline is real time, as virtual time moves only when a test advances it. The short
        // pause after each poll gives the GUI thread time to handle what the poll brought.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end || !readGate.Step()) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }
    // Lets everything already caused run out: the GUI thread's posts and a few polls.
    void Settle() {
        // A handled post can queue something that needs a poll, and a poll can lead to another
        // post, so flush and polls alternate twice.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(gui->Flush());
            ASSERT_TRUE(readGate.Step());
            ASSERT_TRUE(readGate.Step());
        }
    }
    // One second of virtual time; returns once the GUI thread has run the timers due by then.
    bool Second() {
        // The count is read before the timer is set, so the tick waited for is the new one.
        const long before = gui->control().markTimerFired.load();
        const HWND control = gui->control().handle();
        gui->Run([control] { SetTimer(control, kMarkTimer, 1000, nullptr); });
        clock.Advance(1000);
        return PumpUntil([&] { return gui->control().markTimerFired.load() > before; });
    }

    // Whether the program's client has no call waiting or in flight.
    static bool Idle(std::uint32_t program) {
        // The counts are read under the lock that guards the stack. A missing stack or a program
        // without a client gives false, so StepUntil on it runs into its deadline instead of
        // passing by accident.
        platform::MutexLock lock(svc::StackLock());
        auto* stack = BrannocApp::Instance().Stack();
        if (!stack) return false;
        for (auto* client : stack->clients())
            if (client->program() == program) return client->waiting() == 0 && client->inFlight() == 0;
        return false;
    }

    std::vector<Seen> Seen_() { return gui->client().Seen_(); }
    // "message/wParam detail" per message, for comparing sequences.
    Strings Lines() {
        Strings out;
        for (const Seen& s : Seen_()) {
            std::string line = std::to_string(s.message) + "/" + std::to_string(s.wParam);
            if (!s.detail.empty()) line += " " + s.detail;
            out.push_back(line);
        }
        return out;
    }
    void ExpectAllOnTheGuiThreadAfterTheExports() {
        // An empty list passes, so callers check the expected messages first.
        for (const Seen& s : Seen_()) {
            EXPECT_EQ(s.thread, gui->Id()) << s.message << "/" << s.wParam;
            EXPECT_FALSE(s.duringExport) << s.message << "/" << s.wParam;
        }
    }

    std::string home;
    platform::RecordingMessageBoxes boxes;
    platform::VirtualClock clock{1000};
    std::unique_ptr<platform::ScopedClock> useClock;
    // Declared before gui and therefore destroyed after it; the client window keeps a reference to
    // it.
    std::atomic<bool> exportRunning{false};
    StepGate clockGate;
    StepGate readGate;
    CoreHooks hooks;
    std::unique_ptr<GuiThread> gui;
    // Reply handlers of calls the test makes itself: they outlive the stack.
    std::vector<std::unique_ptr<AnswerProbe>> probes;
    Watchdog watchdog{60};
};

types::DiagSessionCommandParams Command(std::uint32_t code) {
    // The braces zero the whole record first, so a test sets just the arm its code needs.
    types::DiagSessionCommandParams cmd{};
    cmd.diagCommandParams.diagCommandUnion.code = code;
    return cmd;
}

// A status subscription (command 7): sub-kind 1 or 7 adds the key, 8 removes it.
types::DiagSessionCommandParams Subscription(std::uint32_t subKind, types::FaultCode key) {
    types::DiagSessionCommandParams cmd = Command(7);
    // The key sits third and the sub-kind last; the values before them stay 0.
    cmd.diagCommandParams.diagCommandUnion.arm.arm7 = {0, {0, 0}, key, subKind};
    return cmd;
}

// One row per call: the export is called, the read thread is stepped until the answer is in, and
// Settle then gives a second message the chance to show, so exactly one is required. Rows with
// message 0 produce nothing at the window, so their end is read from the client's own counters.
TEST_F(StandAloneCore, EachServiceAnswersOneCallAfterItsExportReturned) {
    ASSERT_NO_FATAL_FAILURE(Start());
    types::AttributeSeq none{};
    types::MarkTrayLOAParameters tray{{{0, 1}, 3}, {}};
    // Only the exact text 7392 finds the account (status 0). A blank added or a digit missing
    // gives status 1, so neither trimming nor prefix matching may creep in.
    char pin[] = "7392", wrongPin[] = "7392 ", shortPin[] = "739", emptyPin[] = "";
    char* pins[] = {pin, wrongPin, shortPin, emptyPin};
    types::EssConfigSetSimpleObjectParams setObject{0, 7, {9901, {5}}};
    types::ListJobsParameters jobs{};
    types::CounterTypeRequest counterType{};
    types::CounterDisplayReq display{};
    types::FaultLogParams faultLog{};
    types::CRUMgrLOAParameters cru{};
    types::UnregSrvEventParams unregister{};
    struct Row {
        const char* name;
        std::function<int()> call;
        UINT message;  // 0: the call is answered without a message
        WPARAM kind;
        std::string detail;
        std::uint32_t program;
        // Null leaves the setup file as it is; a text rewrites it while the stack runs.
        const char* simcfg = nullptr;  // written before the call: the service reads it at every call
    } rows[] = {
        {"DiagSyncV1", [] { return DiagSyncV1(); }, 1049, 0, "Simulation", 0x20000008},
        {"ENSUnregisterForServiceEventV1", [&] { return ENSUnregisterForServiceEventV1(&unregister); }, 0, 0, "",
         0x20000002},
        {"SMListPlatformIdsV1", [] { return SMListPlatformIdsV1(); }, 1069, 2, "{0,1}", 0x20000016},
        {"ESSPlatformManagerGetSWVersionV1", [] { return ESSPlatformManagerGetSWVersionV1(); }, 1042, 1, "kind 0 0",
         0x20000005},
        {"QMPlatformManagerGetSWVersionV1", [] { return QMPlatformManagerGetSWVersionV1(); }, 1050, 1, "kind 0 0",
         0x20000029},
        {"CopyServiceLOAValuesV1", [&] { return CopyServiceLOAValuesV1(&none); }, 1060, 0, "count 0", 0x20000004},
        {"ScanServiceLOAValuesV1", [&] { return ScanServiceLOAValuesV1(&none); }, 1061, 0, "count 0", 0x20000036},
        {"MarkTrayLOAValues tray 3", [&] { return MarkTrayLOAValues(&tray); }, 1043, 2, "110,63,61,126=78,125",
         0x20000034},
        {"MarkServiceLOAValues without settings", [&] { return MarkServiceLOAValues(&none); }, 1043, 0, "97 1{0,1}",
         0x20000034, ""},
        {"MarkServiceLOAValues with settings", [&] { return MarkServiceLOAValues(&none); }, 1043, 0,
         "97 57{0,1} 5{1,1} 80{2,1}", 0x20000034, "ExtraFeeder=HCF\nType=F2IOT\nFinishing=Mailbox20Bin\n"},
        {"IPServiceLOAValuesV1", [&] { return IPServiceLOAValuesV1(&none); }, 1055, 0, "count 0", 0x20000033},
        {"UIClientGetSWVersionV1", [] { return UIClientGetSWVersionV1(); }, 1053, 1, "kind 2 0", 0x20000038},
        {"VideoManagerServiceLOAValuesV1", [&] { return VideoManagerServiceLOAValuesV1(&none); }, 1046, 0, "count 0",
         0x20000037},
        {"ListJobsV1", [&] { return ListJobsV1(&jobs); }, 1063, 0, "{0,0}", 0x20000032},
        {"EssConfigSetSimpleObjectV1", [&] { return EssConfigSetSimpleObjectV1(&setObject); }, 1057, 6, "status 1",
         0x20000017},
        {"ModifyDisplayableV1", [&] { return ModifyDisplayableV1(&display); }, 1058, 7, "status 0", 0x20000012},
        {"GetESSCounterListV1", [&] { return GetESSCounterListV1(&counterType); }, 1044, 0, "{0,0}", 0x20000043},
        {"EssGetTotalLoggedV1", [] { return EssGetTotalLoggedV1(); }, 1059, 0, "{0,2,0,0,0,0,0}", 0x20000011},
        {"FaultLogListFaultsV1", [&] { return FaultLogListFaultsV1(&faultLog); }, 1052, 0, "count 0", 0x20000015},
        {"RegListAllSEV1", [] { return RegListAllSEV1(); }, 1047, 3, "count 0", 0x20000003},
        {"CRUMgrLOAValuesV1", [&] { return CRUMgrLOAValuesV1(&cru); }, 1054, 9, "count 0", 0x20000039},
        {"TripleAGetAccountV1 with the account", [&] { return TripleAGetAccountV1(&pins[0]); }, 1051, 1, "status 0",
         0x20000010},
        {"TripleAGetAccountV1 with a blank after it", [&] { return TripleAGetAccountV1(&pins[1]); }, 1051, 1,
         "status 1", 0x20000010},
        {"TripleAGetAccountV1 too short", [&] { return TripleAGetAccountV1(&pins[2]); }, 1051, 1, "status 1",
         0x20000010},
        {"TripleAGetAccountV1 empty", [&] { return TripleAGetAccountV1(&pins[3]); }, 1051, 1, "status 1", 0x20000010},
        {"RDTMgrServiceListObjectAttributesV1", [] { return RDTMgrServiceListObjectAttributesV1(); }, 0, 0, "",
         0x20000042},
        {"TKVGetSWVersionV1", [] { return TKVGetSWVersionV1(); }, 1056, 8, "0.0.0.0", svc::kTkvProgram},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.simcfg) WriteSetup(row.simcfg);
        gui->client().Clear();
        ASSERT_EQ(Export(row.call), 1);
        if (row.message == 0) {
            ASSERT_TRUE(StepUntil([&] { return Idle(row.program); })) << "never answered";
        } else {
            ASSERT_TRUE(StepUntil(1));
        }
        Settle();
        const auto seen = Seen_();
        if (row.message == 0) {
            EXPECT_TRUE(seen.empty()) << (seen.empty() ? "" : std::to_string(seen[0].message));
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << Join(Lines(), "; ");
        EXPECT_EQ(seen[0].message, row.message);
        EXPECT_EQ(seen[0].wParam, row.kind);
        if (!row.detail.empty()) {
            EXPECT_EQ(seen[0].detail, row.detail);
        }
        ExpectAllOnTheGuiThreadAfterTheExports();
        // The message alone does not show that the client let go of the call, so its counters are
        // checked too.
        EXPECT_TRUE(Idle(row.program));
    }
}

TEST_F(StandAloneCore, ResultsOfOneHandlerKeepCallOrderAndTheirRecordsLiveThroughTheHandler) {
    ASSERT_NO_FATAL_FAILURE(Start());
    {
        platform::MutexLock lock(svc::StackLock());
        auto& stack = *BrannocApp::Instance().Stack();
        // The simulator's server has to give up the program before another channel is bound to it;
        // the lock is kept until binding and slot agree again.
        tkv::proto::Rpc::ServerUnbind(stack, 0x20000016);
        auto* task = new RoutineEchoServer(stack);
        tkv::proto::Rpc::ServerBind(stack, 0x20000016, &task->channel());
        svc::SetSysManagerServerTask(task);
    }
    // The first message's handler holds on to its record for a while and reads it again.
    auto first = std::make_shared<std::atomic<bool>>(true);
    gui->client().SetSummarise([first](UINT m, WPARAM w, LPARAM l) -> std::string {
        if (m != svc::WM_TKV_SYSMANAGER_RESULT || w != 7) return Describe(m, w, l);
        const auto* status = reinterpret_cast<const types::ReturnStatus*>(l);
        std::string out = std::to_string(*status);
        // exchange returns true just once, so only the first result waits. It holds its record for
        // 200 ms and reads it again: if one of the five results behind it overwrote that memory
        // meanwhile, the text gains a changed to part and the comparison of lines fails.
        if (first->exchange(false)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (std::to_string(*status) != out) out += " changed to " + std::to_string(*status);
        }
        return out;
    });
    types::ServiceId service = 3;
    types::ClearStatusParameters clear{};
    types::SMSystemSyncParams sync{};
    types::SystemOperationParams operation{};
    types::ProcessConfigParameters config{};
    types::ExternalVersionStruct version{1, 2};
    ASSERT_EQ(Export([&] { return SMGetBasicServiceStateV1(&service); }), 1);
    ASSERT_EQ(Export([&] { return SMClearStatusV1(&clear); }), 1);
    ASSERT_EQ(Export([&] { return SMSystemSyncV1(&sync); }), 1);
    ASSERT_EQ(Export([&] { return SMInitiateSysOperationV1(&operation); }), 1);
    ASSERT_EQ(Export([&] { return SMProcessConfigurationV1(&config); }), 1);
    ASSERT_EQ(Export([&] { return SMSetSWVersionV1(&version); }), 1);
    // The read gate has not been stepped since the calls, so an answer now would have bypassed the
    // read thread.
    EXPECT_EQ(gui->client().Count(), 0u) << "answered before a poll";
    ASSERT_TRUE(StepUntil(6));
    Settle();
    // The statuses are the routine numbers of the six exports in the order they were called: 1 for
    // SMGetBasicServiceStateV1 up to 24 for SMSetSWVersionV1.
    EXPECT_EQ(Lines(), (Strings{"1069/7 1", "1069/7 5", "1069/7 9", "1069/7 16", "1069/7 23", "1069/7 24"}));
    ExpectAllOnTheGuiThreadAfterTheExports();
}

TEST_F(StandAloneCore, CallBacksFollowTheResultThatCausedThem) {
    // An NVM location file: the read selects indexes 2 to 5 of the diagnostics service and stops
    // at the first index above 5.
    std::ofstream(home + "/nvmx.csv") << "[NVM Services]\nTotal=1\n0=DIAGNOSTICSERVICE\n"
                                         "seg,DIAGNOSTICSERVICE,none\n"
                                         "A,1,ShInt,-7,0,0,0\n"
                                         "B,2,Nat,1234,0,0,0\n"
                                         "C,3,ShNat,65000,0,0,0\n"
                                         "D,4,LgNat,4000000000,0,0,0\n"
                                         "E,6,Nat,99,0,0,0\n"
                                         "F,5,Nat,55,0,0,0\n";
    ASSERT_NO_FATAL_FAILURE(Start());
    types::DiagSessionCommandParams netDiag = Command(34);
    types::EssConfigGetSimpleObjectParams object{0, 7};
    // counters holds a bare pointer to these items, so the vector must live until the call is
    // made.
    std::vector<types::CounterId> ids = {{4, {1, 1}, 1}, {4, {1, 1}, 2}, {4, {1, 1}, 3}};
    types::CounterReq counters{4, {3, ids.data()}};
    types::DiagSessionCommandParams nvm = Command(4);
    // Indexes 2 to 5 are asked for. Line A (1) lies below and is passed over; B, C and D give
    // 4:1234, 2:65000 and 6:4000000000; E (6) ends the read, so F is not reached although its
    // index 5 is in range.
    nvm.diagCommandParams.diagCommandUnion.arm.diagCmd3Params = {0, 2, {0, {0, 0}}, {2, 5}};
    types::DiagSessionCommandParams faultState = Command(37);
    faultState.diagCommandParams.diagCommandUnion.arm.arm7 = {0, {0, 0}, {4, 5, 6}, 0};
    types::DiagSessionCommandParams posted = Command(1);
    types::MarkModuleLOAParameters module{4, {0, 1}, {}};
    types::CounterTypeRequest counterType{};
    types::EssConfigGetNextRowIndexParams rows{0, 7, {9951, {}}};
    struct Case {
        const char* name;
        std::function<int()> call;
        Strings expected;
    } cases[] = {
        {"net diagnostics",
         [&] { return PerformActionV1(&netDiag); },
         {"1049/1 {1,0}",
          "1083/24 15 sub 4 object 34 state 1 result 34 "
          "{0,0,1,C:\\NETDIAG.TXT,falmorSrvName,falmorPrtQueueName,0}"}},
        {"configuration object 7",
         [&] { return EssConfigGetSimpleObjectV1(&object); },
         {"1057/6 status 1", "1056/66 status 0 service 7 kind 9901 value 210"}},
        {"three counters",
         [&] { return GetCounterV1(&counters); },
         {"1058/0 {0,0}", "1056/63 {0,1,0} 4/1=0 4/2=31 4/3=62"}},
        {"NVM values",
         [&] { return PerformActionV1(&nvm); },
         {"1049/1 {1,0}", "1083/53 service 2 module 0{0,0} 4:1234 2:65000 6:4000000000"}},
        {"fault state",
         [&] { return PerformActionV1(&faultState); },
         {"1049/1 {1,0}", "1083/24 16 sub 1 {2,{0,0},{4,5,6},1,2,0}"}},
        // Two actions posted to the core window: they run on the GUI thread, in order.
        {"a routine's posted actions",
         [&] { return StartIntrusiveActionV1(&posted); },
         {"1049/1 {1,0}", "1083/24 15 sub 2 object 1 state 3",
          "1083/24 15 sub 4 object 1 state 2 faults 7 from {21,210,1}"}},
        {"module attributes",
         [&] { return MarkModuleLOAValues(&module); },
         {"1043/1 138,136,139,158,159,160,161,162,166", "1083/0 service 4 module {0,1} 0 kind 0 20 21"}},
        {"counter list",
         [&] { return GetCounterListV1(&counterType); },
         {"1058/0 {0,0}", "1056/64 {0,1,0,0} 4/1:2,1 4/2:2,1 4/3:2,1 4/4:2,1 end 0"}},
        {"next row index",
         [&] { return EssConfigGetNextRowIndexV1(&rows); },
         {"1057/6 status 0", "1056/72 status 0 service 12345 index 9950 9901:1 9901:2 9901:3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui->client().Clear();
        ASSERT_EQ(Export(c.call), 1);
        ASSERT_TRUE(StepUntil(c.expected.size()));
        Settle();
        EXPECT_EQ(Lines(), c.expected);
        ExpectAllOnTheGuiThreadAfterTheExports();
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(StandAloneCore, AMissingLocationFileShowsItsBoxOnTheGuiThreadWithoutTheLock) {
    ASSERT_NO_FATAL_FAILURE(Start());  // no nvmx.csv at csvPath
    struct Shown {
        std::string text;
        DWORD thread;
        bool holdingTheLock;
    };
    // The handler runs on the GUI thread while the list is read here.
    std::mutex mutex;
    std::vector<Shown> shown;
    auto previous = platform::SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
        std::lock_guard<std::mutex> lock(mutex);
        // Compares the lock's owner with the current thread, so the flag is true only if this very
        // thread holds it. A box shown under the lock would keep the other threads out of the
        // stack until it is closed.
        shown.push_back({text, GetCurrentThreadId(), svc::StackLock().OwnerThreadId() == GetCurrentThreadId()});
        return IDOK;
    });
    types::DiagSessionCommandParams nvm = Command(4);
    nvm.diagCommandParams.diagCommandUnion.arm.diagCmd3Params = {0, 2, {0, {0, 0}}, {0, 10}};
    ASSERT_EQ(Export([&] { return PerformActionV1(&nvm); }), 1);
    ASSERT_TRUE(StepUntil(1));
    Settle();
    // Put back before mutex and shown go out of scope, since the handler refers to both.
    platform::SetMessageBoxHandler(previous);
    EXPECT_EQ(Lines(), Strings{"1049/1 {1,0}"}) << "no NVM event without the file";
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(shown.size(), 1u);
    // The path is csvPath from the setup, which ends in a slash, with nvmx.csv added.
    EXPECT_EQ(shown[0].text, "Error Opening File\n" + home + "/nvmx.csv");
    EXPECT_EQ(shown[0].thread, gui->Id());
    EXPECT_FALSE(shown[0].holdingTheLock);
}

// The second round is the real check: ResyncUIClient at the end of the first must leave the
// service able to answer the same call again.
TEST_F(StandAloneCore, TheUIServiceAnswersAgainAfterResyncUIClient) {
    ASSERT_NO_FATAL_FAILURE(Start());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        gui->client().Clear();
        ASSERT_EQ(Export([] { return UIClientGetSWVersionV1(); }), 1);
        ASSERT_TRUE(StepUntil(1));
        Settle();
        EXPECT_EQ(Lines(), Strings{"1053/1 kind 2 0"});
        ExpectAllOnTheGuiThreadAfterTheExports();
        ResyncUIClient();
    }
}

TEST_F(StandAloneCore, ActionsPostedToTheCoreWindowSendTheirEventsOnThePollAfter) {
    ASSERT_NO_FATAL_FAILURE(Start());
    HWND core = 0;
    {
        platform::MutexLock lock(svc::StackLock());
        core = BrannocApp::Instance().CoreWindow();
    }
    // With action 1 the posted value appears as the object and moves the first fault code: object
    // 5 goes with 25, where object 1 goes with 21 in the test of call-backs. Action 7 sends
    // nothing.
    struct Case {
        WPARAM action;
        LPARAM value;
        Strings expected;
    } cases[] = {
        {1, 5, {"1083/24 15 sub 4 object 5 state 2 faults 7 from {25,210,1}"}},
        {2, 0, {"1083/24 15 sub 4 object 23 state 2 faults 11 from {9,190,1}"}},
        {3, 0, {"1083/24 15 sub 4 object 0 state 2 faults 14 from {3,110,1}"}},
        {4, 0, {"1083/24 15 sub 4 object 10 state 2 faults 11 from {9,190,1}"}},
        {5, 7, {"1083/24 15 sub 2 object 7 state 3"}},
        {6, 0, {"1056/66 status 0 service 0 kind 9903 value 0"}},
        {7, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        gui->client().Clear();
        ASSERT_TRUE(PostMessage(core, WM_TKV_SIM_COMMAND, c.action, c.value));
        ASSERT_TRUE(gui->Flush());  // the GUI thread has run the action
        // The action only queues its event with the stack; the window sees it when the read thread
        // polls.
        EXPECT_EQ(gui->client().Count(), 0u) << "before a poll";
        ASSERT_TRUE(StepUntil(c.expected.size()));
        Settle();
        EXPECT_EQ(Lines(), c.expected);
        ExpectAllOnTheGuiThreadAfterTheExports();
    }
}

TEST_F(StandAloneCore, ASubmittedJobRepeatsThreeTimesOnTheRoutineTimer) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // The 3 in attribute 50 agrees with the run counts 78:1 to 78:3 expected below.
    types::IImageJobAVP attribute50{50, {}};
    attribute50.value.attributeId = 50;
    attribute50.value.arm.u16Value = 3;
    types::DiagSessionSubmitJobParams job{};
    job.diagSubmitJobParams.diagSubmitJobUnion.kind = 1;
    // The sequence holds its one item by pointer, so attribute50 must stay alive through the call.
    job.diagSubmitJobParams.diagSubmitJobUnion.arm.arm1.iImageJobAVPSeq = {1, &attribute50};
    ASSERT_EQ(Export([&] { return SubmitJobV1(&job); }), 1);
    ASSERT_TRUE(StepUntil(2));
    Settle();
    EXPECT_EQ(Lines(), (Strings{"1049/4 {2,39},1", "1083/65 {22,39} 13:{0}"}));
    // One entry per second: the first reports the running state 13:{3,1} with count 1, the third
    // the finished state 13:{7,0} with count 3. The two empty entries check that the timer has
    // stopped and not only missed a tick.
    const Strings perSecond[] = {
        {"1083/65 {22,39} 13:{3,1}", "1083/65 {22,39} 78:1"},
        {"1083/65 {22,39} 78:2"},
        {"1083/65 {22,39} 13:{7,0}", "1083/65 {22,39} 78:3"},
        {},  // the routine has ended
        {},
    };
    for (const Strings& expected : perSecond) {
        SCOPED_TRACE(Join(expected, "; "));
        gui->client().Clear();
        ASSERT_TRUE(Second());
        ASSERT_TRUE(StepUntil(expected.size()));
        Settle();
        EXPECT_EQ(Lines(), expected);
        ExpectAllOnTheGuiThreadAfterTheExports();
    }
}

TEST_F(StandAloneCore, Routine32RunsTwentyTimesWithProgressData) {
    ASSERT_NO_FATAL_FAILURE(Start());
    types::DiagSessionCommandParams start = Command(32);
    ASSERT_EQ(Export([&] { return StartIntrusiveActionV1(&start); }), 1);
    // The answer's poll: the result, then the scan event, the kind-2 event and the idle job state;
    // then the posted action's kind-2 event, one poll after the GUI thread ran it.
    const Strings begin = {"1049/1 {1,0}", "1083/9 attribute 81", "1083/24 15 sub 2 object 32 state 3",
                           "1083/65 {22,39} 13:{0}", "1083/24 15 sub 2 object 32 state 3"};
    ASSERT_TRUE(StepUntil(begin.size()));
    Settle();
    EXPECT_EQ(Lines(), begin);
    // The routine timer was started before the data timer: each second the run count comes before
    // the progress event, so 19 progress events carry data and the 20th is the final one.
    for (int second = 1; second <= 21; ++second) {
        SCOPED_TRACE(second);
        // Second 1 gives the running state, count 1 and a data event; seconds 2 to 19 a count and
        // a data event; second 20 the finished state, count 20, a sub 3 event without data and the
        // closing sub 4 event. Second 21 must stay silent.
        Strings expected;
        if (second == 1) expected.push_back("1083/65 {22,39} 13:{3,1}");
        if (second == 20) expected.push_back("1083/65 {22,39} 13:{7,0}");
        if (second <= 20) expected.push_back("1083/65 {22,39} 78:" + std::to_string(second));
        if (second < 20) expected.push_back("1083/24 15 sub 3 object 32 state 3 result 32 data");
        if (second == 20) {
            expected.push_back("1083/24 15 sub 3 object 32 state 3");
            expected.push_back("1083/24 15 sub 4 object 32 state 1");
        }
        gui->client().Clear();
        ASSERT_TRUE(Second());
        ASSERT_TRUE(StepUntil(expected.size()));
        Settle();
        EXPECT_EQ(Lines(), expected);
        ExpectAllOnTheGuiThreadAfterTheExports();
    }
}

// The event id and the toggle state belong to the process and are never reset: the first tick
// of the process sends id 0 and state 2, every later tick continues from the one before.
std::optional<std::pair<std::uint32_t, std::uint32_t>> g_lastTick;

TEST_F(StandAloneCore, SubscriptionsTickEverySecondUntilRemoved) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const types::FaultCode first{1, 3, 5}, second{7, 8, 9};
    auto tick = [](types::FaultCode key, std::uint32_t id, std::uint32_t state) {
        return "1083/24 16 sub 3 {0,{0,0},{" + std::to_string(key.u32Value) + "," + std::to_string(key.u32Value2) +
               "," + std::to_string(key.u32Value3) + "},1," + std::to_string(state) + "," + std::to_string(id) + "}";
    };
    // Yields the id and state of the coming tick: {0,2}, then {1,1}, {2,2}, {3,1}. The last pair
    // is kept outside the test, so the sequence still fits when gtest repeats the test in one
    // process.
    auto next = [] {
        auto t = g_lastTick ? std::make_pair(g_lastTick->first + 1, g_lastTick->second == 2 ? 1u : 2u)
                            : std::make_pair(0u, 2u);
        g_lastTick = t;
        return t;
    };
    // The third step adds a key that is already there and still expects one tick, so a key is not
    // listed twice. After the last removal a quiet second shows that the ticking has ended.
    struct Step {
        const char* what;
        std::optional<std::pair<std::uint32_t, types::FaultCode>> command;  // sub-kind, key
        std::vector<types::FaultCode> ticking;                              // keys of the next second
    } steps[] = {
        {"add the first key", {{1, first}}, {first}},
        {"a second later", {}, {first}},
        {"the same key again", {{7, first}}, {first}},
        {"another key", {{1, second}}, {first, second}},
        {"remove the first key", {{8, first}}, {second}},
        {"remove the other key", {{8, second}}, {}},
        {"a second later", {}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.command) {
            gui->client().Clear();
            types::DiagSessionCommandParams cmd = Subscription(s.command->first, s.command->second);
            ASSERT_EQ(Export([&] { return PerformActionV1(&cmd); }), 1);
            ASSERT_TRUE(StepUntil(1));
            Settle();
            EXPECT_EQ(Lines(), Strings{"1049/1 {1,0}"});
        }
        gui->client().Clear();
        Strings expected;
        if (!s.ticking.empty()) {
            // Called once per ticking second and not per key: keys that tick together share id and
            // state. With no key subscribed the sequence stands still.
            const auto [id, state] = next();
            for (const auto& key : s.ticking) expected.push_back(tick(key, id, state));
        }
        ASSERT_TRUE(Second());
        ASSERT_TRUE(StepUntil(expected.size()));
        Settle();
        EXPECT_EQ(Lines(), expected);
        ExpectAllOnTheGuiThreadAfterTheExports();
    }
}

TEST_F(StandAloneCore, TheGuiThreadCallsExportsWhileResultsStreamIn) {
    // Real time and an open read gate: results come in whenever the read thread polls, not when
    // the test steps it.
    ASSERT_NO_FATAL_FAILURE(Start("", false));
    readGate.Open();
    types::AttributeSeq none{};
    types::ListJobsParameters jobs{};
    types::CounterTypeRequest counterType{};
    types::FaultLogParams faultLog{};
    types::CRUMgrLOAParameters cru{};
    const std::function<int()> calls[] = {
        [] { return DiagSyncV1(); },
        [] { return SMListPlatformIdsV1(); },
        [&] { return CopyServiceLOAValuesV1(&none); },
        [&] { return ScanServiceLOAValuesV1(&none); },
        [&] { return IPServiceLOAValuesV1(&none); },
        [&] { return ListJobsV1(&jobs); },
        [&] { return GetESSCounterListV1(&counterType); },
        [&] { return FaultLogListFaultsV1(&faultLog); },
        [&] { return CRUMgrLOAValuesV1(&cru); },
        [] { return EssGetTotalLoggedV1(); },
    };
    constexpr int kCalls = 200;
    Watchdog deadlock(5);
    int accepted = 0;
    // The loop runs on the GUI thread, which also owns the client window, so results can be
    // handled only where that thread serves messages, as in PumpUntil.
    gui->Run([&] {
        // Marked as one export for the recorder: results handled while the loop runs.
        exportRunning = true;
        for (int i = 0; i < kCalls; ++i) {
            accepted += calls[i % std::size(calls)]();
            // Every 20 calls the loop lets the results of all but the last 20 arrive first.
            if (i % 20 == 19) {
                // After call 20 earlier is 0 and the wait ends at once, after call 40 it is 20,
                // after call 200 it is 180. Up to 20 calls may stay open, so new calls and
                // arriving results overlap.
                const std::size_t earlier = static_cast<std::size_t>(i + 1 - 20);
                PumpUntil([&] { return gui->client().Count() >= earlier; }, 4000);
            }
        }
        exportRunning = false;
    });
    EXPECT_EQ(accepted, kCalls);
    ASSERT_TRUE(PumpUntil([&] { return gui->client().Count() >= static_cast<std::size_t>(kCalls); }, 4000));
    ASSERT_TRUE(gui->Flush());
    const auto seen = Seen_();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCalls));
    std::size_t duringTheLoop = 0;
    for (const Seen& s : seen) {
        EXPECT_NE(s.message, svc::WM_TKV_CALL_FAILED);
        EXPECT_EQ(s.thread, gui->Id());
        duringTheLoop += s.duringExport;
    }
    // The last wait asked for 180 results with the flag still set. What PumpUntil returns is
    // ignored in the loop, so a shortfall surfaces here.
    EXPECT_GE(duringTheLoop, static_cast<std::size_t>(kCalls - 20));
}

// Bad arguments are written by hand, sent to the workstation's own program and watched by a probe.
// The call must be answered as a success with a body of 0 bytes, must not reach the client window,
// and must leave the program able to serve a good call.
TEST_F(StandAloneCore, BrokenCallBacksGetTheEmptyAnswerAndNoMessage) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char* what;
        std::uint32_t routine;
        RawArguments arguments;
    } cases[] = {
        {"an unknown routine", 9999, RawArguments().Unit(1).Unit(2)},
        {"a truncated mode change", 27, RawArguments().Unit(1)},
        {"a counter report shorter than its count", 15,
         RawArguments().Unit(0).Unit(1).Unit(0).Unit(3).Unit(0).Unit(4).Unit(1).Unit(1).Unit(1).Unit(0)},
        // Texts already decoded when the record runs out are released with it.
        {"an event cut after its texts", 292,
         RawArguments()
             .Unit(15)
             .Unit(4)
             .Unit(34)
             .Unit(1)
             .Unit(34)
             .Unit(0)
             .Unit(0)
             .Unit(1)
             .Text("C:\\NETDIAG.TXT")
             .Text("falmorSrvName")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        gui->client().Clear();
        // Kept in the fixture and not in this loop, because the stack may still hold the handler
        // if an assertion leaves the test early.
        probes.push_back(std::make_unique<AnswerProbe>());
        AnswerProbe& probe = *probes.back();
        {
            platform::MutexLock lock(svc::StackLock());
            auto& stack = *BrannocApp::Instance().Stack();
            tkv::proto::ProtocolStack::Entry entry(stack);
            tkv::proto::RpcCall(stack, svc::kTkvProgram, 1, c.routine, &c.arguments, &RawArguments::Encode, &probe);
        }
        ASSERT_TRUE(StepUntil([&] { return probe.done.load(); }));
        Settle();
        // accepted and 0 bytes together rule out both a failed call and the start value
        // 0xFFFFFFFF.
        EXPECT_TRUE(probe.accepted);
        EXPECT_EQ(probe.bodyBytes, 0u);
        EXPECT_EQ(Lines(), Strings{});
    }
    // The program still answers a good call afterwards.
    gui->client().Clear();
    ASSERT_EQ(Export([] { return TKVGetSWVersionV1(); }), 1);
    ASSERT_TRUE(StepUntil(1));
    Settle();
    EXPECT_EQ(Lines(), Strings{"1056/8 0.0.0.0"});
}

TEST_F(StandAloneCore, TerminationSentWhileTheCoreWindowWaitsForTheLockEndsCleanly) {
    ASSERT_NO_FATAL_FAILURE(Start("", false));  // the driver's timer thread ends on real time
    readGate.Open();
    clockGate.Open();
    const HWND core = BrannocApp::Instance().CoreWindow();
    std::atomic<bool> waiting{false}, terminating{false};
    // Taken by the test thread so that the core window's handler cannot finish: the GUI thread
    // stays in its wait for the lock until Release.
    svc::StackLock().Acquire();
    // The core window's handler waits for the lock on the GUI thread, serving sent messages.
    std::thread simCommand([&] {
        // Run blocks its caller until the function returns, and this one cannot return while the
        // test thread holds the lock, so it needs a thread of its own.
        gui->Run([&] {
            waiting = true;  // the next wait point of this thread is the handler's wait for the lock
            SendMessage(core, WM_TKV_SIM_COMMAND, 0, 0);
        });
    });
    ASSERT_TRUE(PumpUntil([&] { return waiting.load(); }));
    // The termination arrives in that wait and ends the run, core window and all.
    std::thread terminate([&] {
        // The second Run is a message sent to the control window. The GUI thread is deep in the
        // handler's wait, so it is served there, nested inside the first Run.
        gui->Run([&] {
            terminating = true;
            TerminateTKVCore();
        });
    });
    // The lock is released only once the termination has begun; released earlier, the handler
    // could finish first and the nesting under test would not happen.
    ASSERT_TRUE(PumpUntil([&] { return terminating.load(); }));
    svc::StackLock().Release();
    // Both senders must be back before the flags they refer to go out of scope.
    terminate.join();
    simCommand.join();
    {
        platform::MutexLock lock(svc::StackLock());
        // The stack is gone, and the connection type then reads 3 where a running Stand Alone
        // stack gives 2. TearDown calls TerminateTKVCore a second time, on a core that has already
        // ended.
        EXPECT_EQ(BrannocApp::Instance().Stack(), nullptr);
    }
    EXPECT_EQ(TKVConnectionType(), 3);
}

}  // namespace
}  // namespace tkv::core::test
