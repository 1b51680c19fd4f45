#include "SelvaneLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <poll.h>
#include <span>
#include <sys/wait.h>

#include "SessionCalls.h"
#include "TrellanRpcInterface.h"
#include "platform/Clock.h"
#include "platform/Mailbox.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/RuntimeDir.h"
#include "platform/Wait.h"
#include "platform/Window.h"
#include "platform/launcher.h"
#include "platform/profile.h"

namespace selvane {
namespace {

std::atomic<SelvaneLibrary*> g_current{nullptr};

constexpr char kPathSection[] = "PATHSET";
constexpr std::int32_t kLightManagerLoadType = 2;
constexpr std::uint32_t kShowNormal = 1;  // SW_SHOWNORMAL
constexpr std::uint32_t kLaunchSharingError = 18;

}  // namespace

SelvaneLibrary* CurrentLibrary() { return g_current.load(); }
SelvaneLibrary* InstallLibrary(SelvaneLibrary* library) { return g_current.exchange(library); }

SelvaneLibrary::SelvaneLibrary(Options options)
    : options_(std::move(options)), iface_(options_.iface ? *options_.iface : trellan::TrellanRpcInterface()) {
    if (!options_.runStartupThread) return;
    startupRunning_ = true;
    bool started = false;
    if (ThreadStartAllowed(ThreadKind::Startup)) {
        try {
            startupThread_ = std::thread([this] { StartupBody(); });
            started = true;
        } catch (...) {
        }
    }
    if (!started) {
        startupRunning_ = false;
        unusable_ = true;
        MessageBox(0, "Error creating Initial thread", "", MB_OK);
    }
}

SelvaneLibrary::~SelvaneLibrary() {
    startupRunning_ = false;
    startupStop_.Set();
    if (startupThread_.joinable()) startupThread_.join();
    if (relay_) {
        relay_->Stop();
        relay_.reset();
    }
    std::lock_guard<std::mutex> lock(bindingLock_);
    if (bound_) UnbindLocked();
}

bool SelvaneLibrary::ThreadStartAllowed(ThreadKind kind) const {
    return !options_.threadStartAllowed || options_.threadStartAllowed(kind);
}

void SelvaneLibrary::StartupBody() {
    // The hold is a wait on the stop event, so that unloading ends it at once. The start-up
    // steps follow it unless a call has run them already: by then the host has chosen its
    // directories.
    startupStop_.Wait(kStartupHoldMs);
    if (!startupStop_.IsSet()) RunStartupSteps();
    startupRunning_ = false;
}

// --- binding -------------------------------------------------------------------------------

// Bind when not bound, then create the relay thread: once per object, before anything uses the
// binding or hands out the relay thread's id.
void SelvaneLibrary::RunStartupSteps() {
    std::call_once(startupSteps_, [this] {
        {
            std::lock_guard<std::mutex> lock(bindingLock_);
            if (!bound_) BindLocked();
        }
        CreateRelayOnce();
    });
}

std::shared_ptr<platform::rpc::RpcClient> SelvaneLibrary::Client() {
    RunStartupSteps();
    std::lock_guard<std::mutex> lock(bindingLock_);
    return client_;
}

bool SelvaneLibrary::BindLocked() {
    // The runtime directory stands for the endpoint mapper: when it cannot be used there is
    // nothing to compose a binding for.
    std::string reason;
    if (platform::RuntimeDirectory(&reason).empty()) {
        std::fprintf(stderr, "Selvane32: runtime directory refused: %s\n", reason.c_str());
        MessageBox(0, "Selvane - Error in RpcStringBindingCompose", kLibraryCaption, MB_OK);
        return false;
    }
    try {
        client_ = std::make_shared<platform::rpc::RpcClient>(iface_);
    } catch (...) {
        MessageBox(0, "Selvane - Error in RpcBindingFromStringBinding", kLibraryCaption, MB_OK);
        return false;
    }
    bound_ = true;
    ++bindCount_;
    return true;
}

bool SelvaneLibrary::UnbindLocked() {
    // A call in flight keeps its own reference; the client goes with the last one.
    client_.reset();
    bound_ = false;
    return true;
}

bool SelvaneLibrary::Bind() {
    RunStartupSteps();
    std::lock_guard<std::mutex> lock(bindingLock_);
    if (bound_) return true;
    bound_ = BindLocked();
    return bound_;
}

bool SelvaneLibrary::Unbind() {
    RunStartupSteps();
    std::lock_guard<std::mutex> lock(bindingLock_);
    return UnbindLocked();
}

bool SelvaneLibrary::Rebind() {
    RunStartupSteps();
    std::lock_guard<std::mutex> lock(bindingLock_);
    if (bound_) UnbindLocked();
    if (bound_) return true;
    bound_ = BindLocked();
    return bound_;
}

// --- the relay thread ----------------------------------------------------------------------

bool SelvaneLibrary::CreateRelayThread() {
    auto relay = std::unique_ptr<SelvaneThread>(new (std::nothrow) SelvaneThread);
    if (!relay) {
        MessageBox(0, "Out Of Memory\n\r", kLibraryCaption, MB_OK);
        return false;
    }
    if (!ThreadStartAllowed(ThreadKind::Relay) || !relay->Start()) {
        MessageBox(0, "Couldn't Create Thread", kLibraryCaption, MB_OK);
        return false;
    }
    relay_ = std::move(relay);
    relayCreated_ = true;
    return true;
}

DWORD SelvaneLibrary::CreateRelayOnce() {
    std::call_once(relayOnce_, [this] { CreateRelayThread(); });
    return relayCreated_ ? relay_->Id() : 0;
}

DWORD SelvaneLibrary::RelayThreadId() {
    RunStartupSteps();
    return CreateRelayOnce();
}

// --- launching -----------------------------------------------------------------------------

std::string SelvaneLibrary::CommandLine() const {
    const bool light = loadType_ == kLightManagerLoadType;
    char line[kCommandLineMax + 1] = {};
    GetPrivateProfileString(kPathSection, light ? "MOSSFEN" : "OSTRAND",
                            light ? ".\\mossfen32.exe" : ".\\trellan32.exe", line, kCommandLineMax, kSetupFile);
    std::string command = line;
    if (light) {
        std::lock_guard<std::mutex> lock(sessionLock_);
        command += " /CUSTOMER ";
        command += extraText_;
    }
    return command;
}

std::shared_ptr<platform::LaunchedProgram> SelvaneLibrary::Launch() {
    if (launched_ && PingTrellan()) return nullptr;
    // A relative program is looked for in the suite's program folder as this library finds it
    // (the launcher's rule: platform::InstallDirectory), never in the host program's folder.
    const std::string command = CommandLine();
    std::shared_ptr<platform::LaunchedProgram> program;
    const std::uint32_t result = options_.launch ? options_.launch(command.c_str(), kShowNormal)
                                                 : platform::LaunchProgram(command.c_str(), kShowNormal, &program);
    if (result < 32 && result != kLaunchSharingError) {
        const std::string text = "Unable To Launch " + command + "\r" + "ErrorCode = " + std::to_string(result);
        MessageBox(0, text.c_str(), kLibraryCaption, MB_OK | MB_ICONHAND);
    }
    launched_ = true;
    return program;
}

// --- the session calls ---------------------------------------------------------------------

BOOL SelvaneLibrary::PingTrellan() {
    auto client = Client();
    if (!client) return FALSE;
    return CallPing(*client, kPingTimeoutMs) ? TRUE : FALSE;
}

BOOL SelvaneLibrary::RegisterToTrellanEx(BOOL retry) { return PingUntilAnswered(retry, nullptr); }

// The 200 ms between pings: a serving wait (the manager's own GUI thread pings itself through
// here), which the end of the program launched ends early.
void SelvaneLibrary::Pause(DWORD ms, const platform::LaunchedProgram* launched) {
    if (options_.pause) return options_.pause(ms);
    platform::WaitFd ended{launched ? launched->EndedFd() : -1, POLLIN, 0};
    const std::size_t watched = ended.fd >= 0 ? 1 : 0;
    platform::WaitServing(std::span<platform::Waitable* const>{}, std::span<platform::WaitFd>(&ended, watched), ms);
}

BOOL SelvaneLibrary::PingUntilAnswered(BOOL retry, const platform::LaunchedProgram* launched) {
    Rebind();
    const DWORD start = GetTickCount();
    BOOL answered = PingTrellan();
    if (answered) return answered;
    if (retry) {
        bool rebound = false;
        DWORD elapsed = 0;
        while (elapsed < kPingGiveUpMs) {
            if (!rebound && elapsed >= kPingRebindMs) {
                rebound = true;
                Rebind();
            }
            answered = PingTrellan();
            Pause(kPingPeriodMs, launched);
            elapsed = GetTickCount() - start;
            if (answered) break;
            if (platform::CloseRequested()) break;  // the program is closing: no more waiting
            int status = 0;
            if (launched && launched->Ended(&status)) {
                // Ended with 0: a second copy that found the running manager, or a starter that
                // handed over to the manager; that one is waited for as before. Any other end:
                // the manager it was is not coming, unless another one answers now.
                const platform::LaunchedProgram& ended = *launched;
                launched = nullptr;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
                answered = PingTrellan();
                if (!answered)
                    std::fprintf(stderr,
                                 "Selvane32: the manager started as \"%s\" (pid %d, command line \"%s\") "
                                 "ended with %s before it answered\n",
                                 ended.Program().empty() ? ended.CommandLine().c_str() : ended.Program().c_str(),
                                 static_cast<int>(ended.Pid()), ended.CommandLine().c_str(),
                                 platform::DescribeWaitStatus(status).c_str());
                break;
            }
        }
    }
    if (!answered) MessageBox(0, "Selvane32 Ping Failure", "Close Diagnostic Applications and Retry", MB_OK);
    return answered;
}

std::int32_t SelvaneLibrary::Register(std::int32_t loadType, const char* extraText, bool takeText) {
    RunStartupSteps();
    {
        std::lock_guard<std::mutex> lock(bindingLock_);
        if (!bound_ && !startupRunning_) bound_ = BindLocked();
    }
    loadType_ = loadType;
    if (takeText) {
        std::lock_guard<std::mutex> lock(sessionLock_);
        extraText_ = extraText ? extraText : "";
    }
    std::shared_ptr<platform::LaunchedProgram> launched = Launch();
    if (!PingUntilAnswered(TRUE, launched.get())) return -1;
    // A manager that closes (the last session has just ended) refuses the addition, and one that
    // has gone or is going fails it: the program waits for it to end, then starts the next one
    // as at a first start and asks that one; all of it within the close's bound.
    const DWORD start = GetTickCount();
    for (;;) {
        auto client = Client();
        if (!client) return -1;
        std::int32_t count = 0;
        const platform::rpc::Status status = AddClientStatus(*client, &count);
        if (status == platform::rpc::Status::Ok) {
            ++addedClients_;
            return count;
        }
        const bool closing = status == platform::rpc::Status::Failed || status == platform::rpc::Status::NoServer ||
                             status == platform::rpc::Status::ConnectionLost ||
                             status == platform::rpc::Status::ServerStopping;
        if (!closing) return -1;
        if (!WaitForClosingManager(start)) {
            std::fprintf(stderr, "Selvane32: the closing manager did not end within %lu ms\n",
                         static_cast<unsigned long>(kCloseWaitMs));
            return -1;
        }
        launched = Launch();
        if (!PingUntilAnswered(TRUE, launched.get())) return -1;
    }
}

DWORD SelvaneLibrary::ManagerClassHolder() const {
    if (options_.managerClassHolder) return options_.managerClassHolder();
    const HWND window = FindWindow(trellan::kManagerWindowClass, nullptr);
    return window ? platform::ProcessOfWindow(window) : 0;
}

bool SelvaneLibrary::WaitForClosingManager(DWORD since) {
    // With no holder to watch (none found, or it has gone), one pause before the next try, so
    // that a manager that still answers while it closes is asked again only a moment later.
    const DWORD closing = ManagerClassHolder();
    for (;;) {
        if (GetTickCount() - since >= kCloseWaitMs || platform::CloseRequested()) return false;
        Pause(kClosePollMs, nullptr);
        if (closing == 0 || ManagerClassHolder() != closing) return true;
    }
}

std::int32_t SelvaneLibrary::InitSystem(std::int32_t loadType, const char* extraText) {
    return Register(loadType, extraText, true);
}

std::int32_t SelvaneLibrary::InitSelvaneDLL(std::int32_t loadType) { return Register(loadType, nullptr, false); }

BOOL SelvaneLibrary::UnconditionalShutdown() {
    auto client = Client();
    return client && CallCloseCall(*client) ? TRUE : FALSE;
}

BOOL SelvaneLibrary::SelvaneTerminateSession() {
    // Only what this process added is removed, and the manager is closed only by the remove
    // that took its count to 0. A remove that fails ends this step.
    RunStartupSteps();
    if (addedClients_ > 0) {
        if (auto client = Client()) {
            std::int32_t count = 0;
            if (CallRemoveClient(*client, &count)) {
                --addedClients_;
                if (count == 0) CallCloseCall(*client);
            }
        }
    }
    std::lock_guard<std::mutex> lock(bindingLock_);
    if (!bound_) return FALSE;
    return UnbindLocked() ? TRUE : FALSE;
}

}  // namespace selvane
