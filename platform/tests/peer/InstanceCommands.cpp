// Peer commands for single instance, FindWindow by class and named events. Names may hold
// blanks: the words that end a command are joined with one blank each.
//
//   claim CLASS...            "held" or "elsewhere"; each bring-forward later writes the notice
//                             "forward <count> <thread id>"
//   name-window [TITLE...]    a window of the claimed class, named as the claim's window: its handle
//   release                   gives the claim up and destroys the window
//   find CLASS...             FindWindow(CLASS, nullptr) as a number
//   event-open auto|manual 0|1 NAME...
//   event-set, event-reset    "ok" or an error
//   event-poll                a wait of 0 ms: "set" (consumed for auto-reset) or "unset"
//   event-wait MS             a wait in the background; its end writes "waited <result>"
//                             (0, 258, or "cancelled")
//   event-close               ends a wait still running, then closes the event
#include <atomic>
#include <memory>
#include <string>

#include "PeerCommands.h"
#include "platform/Win.h"

namespace peer {
namespace {

std::string Joined(const Args& a, std::size_t from) {
    std::string s;
    for (std::size_t i = from; i < a.size(); ++i) s += (i > from ? " " : "") + a[i];
    if (s.empty()) throw Error("missing name");
    return s;
}

struct Claim {
    std::unique_ptr<platform::SingleInstance> instance;
    std::unique_ptr<platform::Window> window;
    int forwards = 0;
};
Claim claim;

Registrar claimCmd("claim", [](const Args& a) -> std::string {
    if (claim.instance) throw Error("already claimed " + claim.instance->ClassName());
    auto inst = std::make_unique<platform::SingleInstance>(Joined(a, 0), [] {
        ++claim.forwards;
        Notice("forward " + std::to_string(claim.forwards) + " " + std::to_string(GetCurrentThreadId()));
    });
    std::string reason;
    switch (inst->Claim(&reason)) {
        case platform::SingleInstance::Result::Held: claim.instance = std::move(inst); return "held";
        case platform::SingleInstance::Result::HeldElsewhere: return "elsewhere";
        case platform::SingleInstance::Result::Failed: break;
    }
    throw Error(reason);
});

Registrar nameWindowCmd("name-window", [](const Args& a) -> std::string {
    if (!claim.instance) throw Error("no claim held");
    claim.window = std::make_unique<platform::Window>(claim.instance->ClassName(), a.empty() ? "" : Joined(a, 0));
    claim.instance->SetWindow(claim.window->handle());
    return std::to_string(claim.window->handle());
});

Registrar releaseCmd("release", [](const Args&) -> std::string {
    if (!claim.instance) throw Error("no claim held");
    claim.instance.reset();
    claim.window.reset();
    return {};
});

Registrar findCmd("find", [](const Args& a) { return std::to_string(FindWindow(Joined(a, 0).c_str(), nullptr)); });

struct Named {
    std::unique_ptr<platform::NamedEvent> event;
    std::unique_ptr<platform::Event> cancel;
    std::unique_ptr<platform::Thread> waiter;

    void EndWait() {
        if (!waiter) return;
        cancel->Set();
        waiter->Join(INFINITE);
        waiter.reset();
    }
    platform::NamedEvent& Open() {
        if (!event) throw Error("no event open");
        return *event;
    }
};
Named named;

Registrar eventOpenCmd("event-open", [](const Args& a) -> std::string {
    if (named.event) throw Error("an event is open already");
    const std::string& mode = Arg(a, 0);
    if (mode != "auto" && mode != "manual") throw Error("mode must be auto or manual: " + mode);
    auto ev = std::make_unique<platform::NamedEvent>(
        Joined(a, 2), mode == "auto" ? platform::Event::ResetMode::Auto : platform::Event::ResetMode::Manual,
        IntArg(a, 1) != 0);
    if (!ev->IsOpen()) throw Error(ev->FailureReason());
    named.event = std::move(ev);
    return {};
});

Registrar eventSetCmd("event-set", [](const Args&) -> std::string {
    if (!named.Open().Set()) throw Error("set failed");
    return {};
});

Registrar eventResetCmd("event-reset", [](const Args&) -> std::string {
    if (!named.Open().Reset()) throw Error("reset failed");
    return {};
});

Registrar eventPollCmd("event-poll", [](const Args&) -> std::string {
    return named.Open().Wait(0) == WAIT_OBJECT_0 ? "set" : "unset";
});

Registrar eventWaitCmd("event-wait", [](const Args& a) -> std::string {
    platform::NamedEvent& ev = named.Open();
    const DWORD ms = static_cast<DWORD>(IntArg(a, 0));
    named.EndWait();
    named.cancel = std::make_unique<platform::Event>(platform::Event::ResetMode::Manual);
    named.waiter = std::make_unique<platform::Thread>();
    platform::Event* cancel = named.cancel.get();
    named.waiter->Start([&ev, cancel, ms] {
        platform::Waitable* handles[] = {&ev, cancel};
        DWORD r = platform::WaitServing(handles, ms);
        Notice(r == WAIT_OBJECT_0 + 1 ? "waited cancelled" : "waited " + std::to_string(r));
    });
    return {};
});

Registrar eventCloseCmd("event-close", [](const Args&) -> std::string {
    named.Open();
    named.EndWait();
    named.event.reset();
    return {};
});

}  // namespace
}  // namespace peer
