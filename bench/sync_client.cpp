// bench_sync_client: one DiagSyncV1 after another, each timed from the call to its answer, in
// one of the two ways a diagnostic program makes it in Stand Alone mode (its init command names
// the way):
//   manager  through the running Trellan32: the forwarding call, then the relay message to this
//            thread and the fetch of its record;
//   stack    with the stack in this process (InitCoreDLL in Stand Alone), the answer sent to
//            this process's client window.
// Each call starts after a random delay of 0 to 100 ms drawn from a sequence seeded as told, so
// that both ways see the same delays and no call locks onto the stack's 100 ms read-thread
// poll. The thread serves its messages the same way in both ways while it waits.
//
// Driven line by line on standard input (PeerProcess):
//   init WAY        starts the way (the stack, or the first answered sync through the
//                   manager): "ok" or "err ..."; once
//   run N SEED      "ok MEAN_US" (the mean round trip in microseconds) or "err ..."
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "Brannoc32.h"
#include "TrellanRoutines.h"
#include "TrellanStubs.h"
#include "platform/Win.h"

namespace {

using namespace std::chrono;
using namespace trellan;

constexpr UINT kDiagResult = 1049;  // WM_TKV_DIAG_RESULT
constexpr std::uint32_t kReplyMessage = 1200;

class ClientWindow : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kDiagResult && wParam == 0) ++answers;
        return platform::Window::onMessage(message, wParam, lParam);
    }
    long answers = 0;
};

bool throughManager = false;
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
    if (!throughManager) {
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
    if (!throughManager) {
        SetClientWindowHandle(static_cast<std::uint32_t>(window->handle()));
        if (InitCoreDLL(0, 0, 0) != 1) return "err the stack did not start";
        return Call() ? "ok" : "err no answer";
    }
    // The manager's link establishment may still clear the queues: repeat until one answers.
    for (int attempt = 0; attempt < 30; ++attempt)
        if (Call(milliseconds(2000))) return "ok";
    return "err no answer through the manager";
}

std::string Run(long n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayUs(0, 99999);
    double total = 0;
    for (long i = 0; i < n; ++i) {
        std::this_thread::sleep_for(microseconds(delayUs(random)));
        const auto start = steady_clock::now();
        if (!Call()) return "err no answer within 10 s";
        total += duration<double, std::micro>(steady_clock::now() - start).count();
    }
    return "ok " + std::to_string(static_cast<long long>(total / static_cast<double>(n)));
}

}  // namespace

int main() {
    bool started = false, ownStack = false;
    ClientWindow client;
    window = &client;
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);  // the queue exists before the manager posts to it
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string reply;
        if (command == "init") {
            std::string way;
            in >> way;
            if (started || (way != "manager" && way != "stack")) {
                reply = "err init manager|stack, once";
            } else {
                started = true;
                throughManager = way == "manager";
                ownStack = !throughManager;
                reply = Init();
            }
        } else if (command == "run" && started) {
            long n = 0;
            unsigned seed = 0;
            reply = (in >> n >> seed) && n > 0 ? Run(n, seed) : "err run N SEED";
        } else if (command == "exit") {
            break;
        } else {
            reply = "err unknown command " + command;
        }
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (ownStack) {
        TerminateTKVCore();
        SetClientWindowHandle(0);
    }
    return 0;
}
