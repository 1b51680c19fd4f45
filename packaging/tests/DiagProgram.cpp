// A diagnostic program of one's own, as a user writes it against the suite's public headers:
// the client library's (Selvane32.h) and the platform's (its reply window and message loop).
// It starts a session (InitSystem launches the manager when none runs), asks the diagnostics
// service for its sync text, ends its session and says, one line each:
//   clients <InitSystem's count>
//   sync <the text>          or "sync none" when no answer came
//   terminate <SelvaneTerminateSession's result>
// Exit code 0 when the count was positive and the text came, else 1. Every wait is bounded.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "Selvane32.h"
#include "platform/Win.h"

namespace {

constexpr UINT kSyncAnswer = WM_USER + 0x400;

// The window the answer is sent to. A sync answer's record is one text (SyncReturnParams),
// valid until the message returns: copied here.
class ReplyWindow : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM, LPARAM lParam) override {
        if (message == kSyncAnswer && lParam) {
            const char* text = *reinterpret_cast<char* const*>(lParam);
            answer = text ? text : "";
            answered = true;
        }
        return 0;
    }
    bool answered = false;
    std::string answer;
};

// Serves the window's messages until the answer came or ms have passed.
bool WaitAnswer(ReplyWindow& window, DWORD ms) {
    const DWORD start = GetTickCount();
    while (!window.answered) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= ms) return false;
        MSG msg;
        if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            DispatchMessage(&msg);
            continue;
        }
        platform::WaitServing(std::span<platform::Waitable* const>{}, ms - spent < 20 ? ms - spent : 20);
    }
    return true;
}

}  // namespace

int main() {
    const int32_t clients = InitSystem(0, 0, 0, "");
    std::printf("clients %d\n", static_cast<int>(clients));
    std::fflush(stdout);
    ReplyWindow window;
    // The first call may meet the manager before its link is up, which drops what waits: asked
    // again until one is answered.
    for (int attempt = 0; clients > 0 && attempt < 40 && !window.answered; ++attempt) {
        if (SELVANEDiagSyncV1(window.handle(), kSyncAnswer) != 1 || !WaitAnswer(window, 3000)) WaitAnswer(window, 500);
    }
    std::printf("sync %s\n", window.answered ? window.answer.c_str() : "none");
    std::printf("terminate %d\n", static_cast<int>(SelvaneTerminateSession()));
    std::fflush(stdout);
    return clients > 0 && window.answered ? 0 : 1;
}
