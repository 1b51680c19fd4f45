// bench_sync_client: one DiagSyncV1 after another, each timed from the call to its answer, in
// one of the ways a diagnostic program makes it in Stand Alone mode (its init command names the
// way):
//   manager  through the running Trellan32 by the bare stubs: the forwarding call, then the
//            relay message to this thread and the fetch of its record;
//   selvane  through the running Trellan32 by the client library, as a diagnostic program does:
//            InitSystem, SELVANEDiagSyncV1, and the answer sent to this thread's window by the
//            library's relay thread;
//   stack    with the stack in this process (InitCoreDLL in Stand Alone), the answer sent to
//            this process's client window.
// run: each call starts after a random delay of 0 to 100 ms drawn from a sequence seeded as
// told, so that every way sees the same delays and no call locks onto the stack's 100 ms
// read-thread poll. chain: each call is made as soon as the previous answer arrived. The thread
// serves its messages the same way in every way while it waits.
//
// Driven line by line on standard input (PeerProcess):
//   init WAY        starts the way (the stack, or the first answered sync through the
//                   manager): "ok" or "err ..."; once
//   run N SEED      "ok MEAN_US" (the mean round trip in microseconds) or "err ..."
//   chain N         the same, without the delays
//   due N           (selvane) N calls of six other services in turn (system management, ESS
//                   fault log, UI, QM platform manager, registration, ESS platform manager:
//                   each of the stack's queues takes 25 waiting), none waited for: "ok TAKEN";
//                   their answers arrive while the next command is awaited (a benchmark may
//                   stop this process meanwhile)
//   answers N MS    serves until N answers of the due calls have arrived, at most MS ms:
//                   "ok COUNT"
//   churn N         (any way, or none) N threads one after another, each making one TrellanPing
//                   (10 s at most) and then ending: "ok ANSWERED FDS_BEFORE FDS_AFTER", this
//                   process's open descriptors before and after; it stops at the first call
//                   not answered
// Between commands the thread keeps serving the messages sent to it (the library's relay
// thread sends each answer to its window), so a running client reads every answer at once.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "Brannoc32.h"
#include "TrellanRoutines.h"
#include "TrellanStubs.h"
#include "platform/Win.h"

namespace {

using namespace std::chrono;
using namespace trellan;
using platform::rpc::Value;

constexpr UINT kDiagResult = 1049;  // WM_TKV_DIAG_RESULT
constexpr std::uint32_t kReplyMessage = 1200;
constexpr std::uint32_t kLinkNotice = 1201;
constexpr std::uint32_t kDueMessage = 1202;

class ClientWindow : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kDiagResult && wParam == 0) ++answers;
        if (message == kReplyMessage && wParam == 0 && lParam) ++libraryAnswers;
        if (message == kLinkNotice && wParam == 56) linkUp = true;
        if (message == kDueMessage) ++dueAnswers;
        return platform::Window::onMessage(message, wParam, lParam);
    }
    long answers = 0;
    long libraryAnswers = 0;
    long dueAnswers = 0;
    bool linkUp = false;
};

// The client library, loaded for its way only. Its exports are looked up in it: one of its names
// is the stack library's too, so the two headers do not go into one program.
struct Selvane {
    std::int32_t (*InitSystem)(std::int32_t, std::int32_t, std::int32_t, const char*) = nullptr;
    std::int32_t (*SELVANERegisterForNotify)(std::uint32_t, std::uint32_t, std::uint32_t) = nullptr;
    std::int32_t (*SELVANEDiagSyncV1)(std::uint32_t, std::uint32_t) = nullptr;
    std::int32_t (*SelvaneTerminateSession)() = nullptr;
    using Call = std::int32_t (*)(std::uint32_t, std::uint32_t);
    Call other[6] = {};  // the due calls' exports

    bool Load() {
        void* library = dlopen(TKV_SELVANE32, RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        auto find = [library](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            return fn != nullptr;
        };
        return find(InitSystem, "InitSystem") && find(SELVANERegisterForNotify, "SELVANERegisterForNotify") &&
               find(SELVANEDiagSyncV1, "SELVANEDiagSyncV1") &&
               find(SelvaneTerminateSession, "SelvaneTerminateSession") && find(other[0], "SMListPlatformIds") &&
               find(other[1], "ESSFLTGetTotalLoggedV1") && find(other[2], "UIIfcGetSWVersionV1") &&
               find(other[3], "QMPMSvcGetSWVersionV1") && find(other[4], "RegSvcListAllSEV1") &&
               find(other[5], "ESSPlatformManagerGetSWVersion");
    }
} selvane;

enum class Way { Stack, Manager, Selvane };
Way way = Way::Stack;
ClientWindow* window = nullptr;
long relayed = 0;

RpcClient& Client() {
    static auto* client = new RpcClient(TrellanRpcInterface());
    return *client;
}

// Serves this thread's messages until done holds or the bound passes; the relay messages are
// fetched here, as a client's relay thread does.
bool Serve(const std::function<bool()>& done, milliseconds bound) {
    const auto end = steady_clock::now() + bound;
    while (!done()) {
        if (steady_clock::now() > end) return false;
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == 0 && msg.message == relay::WM_RELAY_DIAG_REPLY) {
                ReplyRecord record{};
                bool found = false;
                if (TrellanFetchReply(Client(), record, static_cast<std::uint32_t>(msg.lParam), &found) == Status::Ok &&
                    found && msg.wParam == 0)
                    ++relayed;
            } else {
                DispatchMessage(&msg);
            }
        }
        std::this_thread::sleep_for(microseconds(50));
    }
    return true;
}

bool Call(milliseconds bound = milliseconds(10000)) {
    if (way == Way::Selvane) {
        const long before = window->libraryAnswers;
        return selvane.SELVANEDiagSyncV1(static_cast<std::uint32_t>(window->handle()), kReplyMessage) == 1 &&
               Serve([&] { return window->libraryAnswers > before; }, bound);
    }
    if (way == Way::Stack) {
        const long before = window->answers;
        return DiagSyncV1() == 1 && Serve([&] { return window->answers > before; }, bound);
    }
    const long before = relayed;
    bool taken = false;
    const Status s = TrellanForwardDiagCall(Client(), static_cast<std::uint32_t>(window->handle()), kReplyMessage,
                                            nullptr, 1, GetCurrentThreadId(), &taken);
    return s == Status::Ok && taken && Serve([&] { return relayed > before; }, bound);
}

std::string Init() {
    if (way == Way::Stack) {
        SetClientWindowHandle(static_cast<std::uint32_t>(window->handle()));
        if (InitCoreDLL(0, 0, 0) != 1) return "err the stack did not start";
        return Call() ? "ok" : "err no answer";
    }
    if (way == Way::Selvane) {
        // The manager launched (or met running) and counted; then its link notice.
        if (!selvane.Load()) return std::string("err cannot load the client library: ") + dlerror();
        if (selvane.InitSystem(0, 0, 0, "") < 1) return "err InitSystem";
        if (selvane.SELVANERegisterForNotify(static_cast<std::uint32_t>(window->handle()), kLinkNotice, 97) != 1)
            return "err the link notice's registration";
        if (!Serve([] { return window->linkUp; }, milliseconds(90000))) return "err no link notice";
    }
    // The manager's link establishment may still clear the queues: repeat until one answers.
    for (int attempt = 0; attempt < 30; ++attempt)
        if (Call(milliseconds(2000))) return "ok";
    return "err no answer through the manager";
}

std::string Run(long n, unsigned seed, bool delays) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayUs(0, 99999);
    double total = 0;
    for (long i = 0; i < n; ++i) {
        if (delays) std::this_thread::sleep_for(microseconds(delayUs(random)));
        const auto start = steady_clock::now();
        if (!Call()) return "err no answer within 10 s";
        total += duration<double, std::micro>(steady_clock::now() - start).count();
    }
    return "ok " + std::to_string(static_cast<long long>(total / static_cast<double>(n)));
}

std::string Due(long n) {
    window->dueAnswers = 0;  // the previous calls' answers have all arrived
    long taken = 0;
    for (long i = 0; i < n; ++i)
        taken += selvane.other[i % 6](static_cast<std::uint32_t>(window->handle()), kDueMessage) == 1;
    return "ok " + std::to_string(taken);
}

std::string Answers(long n, long ms) {
    Serve([n] { return window->dueAnswers >= n; }, milliseconds(ms));
    return "ok " + std::to_string(window->dueAnswers);
}

// This process's open descriptors (the listing's own among them, alike every time).
long OpenDescriptors() {
    std::error_code ec;
    long n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? -1 : n;
}

std::string Churn(long n) {
    const long before = OpenDescriptors();
    long answered = 0;
    for (; answered < n; ++answered) {
        bool ok = false;
        std::thread caller([&ok] {
            std::vector<Value> none;
            Value result;
            ok = Client().Call(kTrellanPing, none, &result, 10000) == Status::Ok && result.number != 0;
        });
        caller.join();
        if (!ok) break;
    }
    return "ok " + std::to_string(answered) + " " + std::to_string(before) + " " + std::to_string(OpenDescriptors());
}

// One line of standard input, serving the messages sent to this thread while none is there.
bool ReadLine(std::string* line) {
    static std::string buffer;
    for (;;) {
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            *line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        platform::WaitFd in{0, POLLIN, 0};
        if (platform::WaitServing({}, std::span<platform::WaitFd>(&in, 1), INFINITE) == WAIT_FAILED) return false;
        char chunk[512];
        const ssize_t got = read(0, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

int main() {
    bool started = false, ownStack = false, session = false;
    ClientWindow client;
    window = &client;
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);  // the queue exists before the manager posts to it
    for (std::string line; ReadLine(&line);) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string reply;
        if (command == "init") {
            std::string name;
            in >> name;
            if (started || (name != "manager" && name != "selvane" && name != "stack")) {
                reply = "err init manager|selvane|stack, once";
            } else {
                started = true;
                way = name == "manager" ? Way::Manager : name == "selvane" ? Way::Selvane : Way::Stack;
                ownStack = way == Way::Stack;
                session = way == Way::Selvane;
                reply = Init();
            }
        } else if (command == "run" && started) {
            long n = 0;
            unsigned seed = 0;
            reply = (in >> n >> seed) && n > 0 ? Run(n, seed, true) : "err run N SEED";
        } else if (command == "chain" && started) {
            long n = 0;
            reply = (in >> n) && n > 0 ? Run(n, 0, false) : "err chain N";
        } else if (command == "due" && way == Way::Selvane) {
            long n = 0;
            reply = (in >> n) && n > 0 ? Due(n) : "err due N";
        } else if (command == "answers" && way == Way::Selvane) {
            long n = 0, ms = 0;
            reply = (in >> n >> ms) && n >= 0 && ms >= 0 ? Answers(n, ms) : "err answers N MS";
        } else if (command == "churn") {
            long n = 0;
            reply = (in >> n) && n > 0 ? Churn(n) : "err churn N";
        } else if (command == "exit") {
            break;
        } else {
            reply = "err unknown command " + command;
        }
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (session) selvane.SelvaneTerminateSession();
    if (ownStack) {
        TerminateTKVCore();
        SetClientWindowHandle(0);
    }
    return 0;
}
