#pragma once
// SelvaneLibrary: the client library's one process-wide object. It stands in for the Windows
// DLL's application object and the globals beside it: the session fields (launched, the extra
// command-line text, bound, the relay thread) and the library-wide state (load type, binding,
// start-up running, the start-up thread, the binding lock).
//
// The library's ELF constructor makes one and installs it; its destructor, which runs at the
// process's exit (the library is linked never to be unloaded before: a dlclose leaves it as it
// is), uninstalls and deletes it. Loading starts the start-up thread, which holds start-up
// running for 5000 ms; the start-up steps (bind, create the relay thread) run once, through one
// once-only function: at the first call that needs the binding or the relay thread, or by the
// start-up thread at the end of its hold when no call came first, so that a program that calls
// nothing finds them made, and nothing reads the runtime directory while the host process is
// still setting itself up (a test process chooses its directories in its own initialisers and
// fixtures, after the libraries' constructors have run). Tests make their own, with a recording
// launcher, an injected thread start, a virtual clock (installed with platform::ScopedClock) and
// a RecordingMessageBoxes, and install it with ScopedLibrary so the exports call through it.
//
// The rules it keeps: a call never frees the RPC client another call is using (each call takes
// its own reference; a re-bind or an unbind only drops the library's); the relay thread is made
// by one once-only function before any id is handed out; and the constructor never fails: when
// the start-up thread cannot start the library is marked unusable and every export gives its
// failure value.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SelvaneThread.h"
#include "platform/Event.h"
#include "platform/Rpc.h"
#include "platform/Thread.h"
#include "platform/Types.h"
#include "platform/launcher.h"

namespace selvane {

// The start-up constants, on the platform clock.
inline constexpr DWORD kStartupHoldMs = 5000;
inline constexpr DWORD kPingPeriodMs = 200;
inline constexpr DWORD kPingRebindMs = 10000;
inline constexpr DWORD kPingGiveUpMs = 20000;
inline constexpr DWORD kPingTimeoutMs = 2000;
// How long InitSystem waits for a closing manager to end (its exit takes a second and the
// stack's end), and how often it looks.
inline constexpr DWORD kCloseWaitMs = 10000;
inline constexpr DWORD kClosePollMs = 20;
inline constexpr std::size_t kCommandLineMax = 260;

// The caption of the library's own boxes (the framework box shows the module's name).
inline constexpr char kLibraryCaption[] = "Selvane32";
// The suite's setup file, read with the private-profile calls.
inline constexpr char kSetupFile[] = "tkvsetup32.ini";

class SelvaneLibrary {
public:
    // Which thread a Options::startThread call starts.
    enum class ThreadKind { Startup, Relay };

    struct Options {
        // The interface the library binds to; null: TrellanRpcInterface.
        const platform::rpc::Interface* iface = nullptr;
        // Starts a program (WinExec's contract). Empty: the platform launcher, whose program the
        // ping loop then watches: one that ends before the manager answers ends the loop.
        std::function<std::uint32_t(const char* commandLine, std::uint32_t showState)> launch;
        // Lets a test refuse a thread's start (false: the start failed). Empty: every start allowed.
        std::function<bool(ThreadKind)> threadStartAllowed;
        // The ping loop's 200 ms pause. Empty: a serving wait on the platform clock (a test on
        // the virtual clock advances the clock here instead, so the loop runs deterministically).
        std::function<void(DWORD ms)> pause;
        // Run the start-up thread at construction, as the loaded library does.
        bool runStartupThread = true;
        // The process that holds the manager's window class now, 0 when none. Empty: the
        // platform's FindWindow across processes.
        std::function<DWORD()> managerClassHolder;
    };

    explicit SelvaneLibrary(Options options);
    SelvaneLibrary() : SelvaneLibrary(Options{}) {}
    // Ends the start-up thread at once (its hold is interrupted), stops and joins the relay
    // thread, then unbinds.
    ~SelvaneLibrary();
    SelvaneLibrary(const SelvaneLibrary&) = delete;
    SelvaneLibrary& operator=(const SelvaneLibrary&) = delete;

    // True when the start-up thread could not start: every export gives its failure value.
    bool Unusable() const { return unusable_.load(); }

    // The bound RPC client, shared with the caller for the time of its call; null when the
    // library is not bound (every call then fails).
    std::shared_ptr<platform::rpc::RpcClient> Client();
    bool Bound() const { return bound_.load(); }

    // The relay thread's id, creating the thread (once per object) when it is not there yet.
    // 0 when it could not be created.
    DWORD RelayThreadId();
    bool RelayThreadCreated() const { return relayCreated_.load(); }

    // Binding, under the binding lock. Bind does no I/O: it checks the runtime directory and
    // names the interface's socket; each call connects.
    bool Bind();
    bool Unbind();
    bool Rebind();

    // The session calls of the start-up exports.
    std::int32_t InitSystem(std::int32_t loadType, const char* extraText);
    std::int32_t InitSelvaneDLL(std::int32_t loadType);
    BOOL RegisterToTrellanEx(BOOL retry);
    BOOL PingTrellan();
    BOOL UnconditionalShutdown();
    BOOL SelvaneTerminateSession();

    // What a test looks at.
    bool Launched() const { return launched_.load(); }
    bool StartupRunning() const { return startupRunning_.load(); }
    std::int32_t LoadType() const { return loadType_.load(); }
    std::int32_t AddedClients() const { return addedClients_.load(); }
    // How many times the library has bound (re-binds included).
    unsigned BindCount() const { return bindCount_.load(); }
    // The command line the next launch starts (setup file, load type, extra text).
    std::string CommandLine() const;

private:
    void StartupBody();
    void RunStartupSteps();
    DWORD CreateRelayOnce();
    bool CreateRelayThread();
    bool BindLocked();
    bool UnbindLocked();
    bool ThreadStartAllowed(ThreadKind kind) const;
    // Launches when no manager answers; the program started, when the platform launcher
    // started one.
    std::shared_ptr<platform::LaunchedProgram> Launch();
    // RegisterToTrellanEx, watching the program launched (when given).
    BOOL PingUntilAnswered(BOOL retry, const platform::LaunchedProgram* launched);
    void Pause(DWORD ms, const platform::LaunchedProgram* launched);
    std::int32_t Register(std::int32_t loadType, const char* extraText, bool takeText);
    DWORD ManagerClassHolder() const;
    // Waits until the process holding the manager's class now no longer does; false once
    // kCloseWaitMs have passed since `since`.
    bool WaitForClosingManager(DWORD since);

    Options options_;
    const platform::rpc::Interface& iface_;

    // SelvaneApp's fields.
    std::atomic<bool> launched_{false};
    std::string extraText_;  // written by InitSystem, under sessionLock_
    std::atomic<bool> bound_{false};
    std::atomic<bool> relayCreated_{false};
    std::unique_ptr<SelvaneThread> relay_;

    // The library-wide state.
    std::atomic<std::int32_t> loadType_{0};
    std::atomic<bool> startupRunning_{false};
    std::atomic<bool> unusable_{false};
    std::atomic<std::int32_t> addedClients_{0};
    std::atomic<unsigned> bindCount_{0};
    mutable std::mutex bindingLock_;
    std::shared_ptr<platform::rpc::RpcClient> client_;  // under bindingLock_
    std::once_flag relayOnce_;
    mutable std::mutex sessionLock_;  // extraText_
    platform::Event startupStop_{platform::Event::ResetMode::Manual};
    std::once_flag startupSteps_;
    std::thread startupThread_;
};

// The object the exports call through; null when none is installed.
SelvaneLibrary* CurrentLibrary();
// Installs library (null: none) and returns the previous one.
SelvaneLibrary* InstallLibrary(SelvaneLibrary* library);

class ScopedLibrary {
public:
    explicit ScopedLibrary(SelvaneLibrary& library) : previous_(InstallLibrary(&library)) {}
    ~ScopedLibrary() { InstallLibrary(previous_); }
    ScopedLibrary(const ScopedLibrary&) = delete;
    ScopedLibrary& operator=(const ScopedLibrary&) = delete;

private:
    SelvaneLibrary* previous_;
};

// Runs body with the installed, usable library, turning anything it throws into the failure
// value; failure when there is no usable library.
template <typename R, typename F>
R WithLibrary(R failure, F&& body) noexcept {
    try {
        SelvaneLibrary* library = CurrentLibrary();
        if (!library || library->Unusable()) return failure;
        return body(*library);
    } catch (...) {
        return failure;
    }
}

}  // namespace selvane
