#include "ui/DataCommLogic.h"
#include "app/CorbelApp.h"

#include <cstring>

#include <platform/Clock.h>
#include <platform/FailureNote.h>
#include <platform/MessageBox.h>
#include <platform/Messages.h>
#include <platform/Process.h>
#include <platform/profile.h>

#include "trace/PlatformTraceLink.h"

namespace corbel {

namespace {

constexpr char kSetupFile[] = "tkvsetup32.ini";

std::unique_ptr<tkv::TraceWindowLink> MakeTraceLink() { return std::make_unique<tkv::PlatformTraceLink>(); }

}  // namespace

// ---- the dialogs' stored-settings answers

CorbelDialogs::Choice CorbelDialogs::SelectConnection(int currentComIndex) {
    const int stored = CorbelApp::Setting("ConnectionType", -1);
    if (stored == kLocal) return {kLocal, CorbelApp::Setting("LocalPort", 0)};
    if (stored == kRemote) return {kRemote, CorbelApp::Setting("RemotePort", 1)};
    return {kStandAlone, currentComIndex};
}

bool CorbelDialogs::RemoteConnection(CorbelApp&, const std::string&) { return false; }

// ---- notify window

void WindowNotify::PostStatus(std::uintptr_t w, std::intptr_t l) { PostMessage(notify_, WM_DRIVER_STATUS, w, l); }

void WindowNotify::SendStatus(std::uintptr_t w, std::intptr_t l) { SendMessage(notify_, WM_DRIVER_STATUS, w, l); }

void WindowNotify::SendPacket(const std::uint8_t* payload, std::size_t length) {
    SendMessage(notify_, WM_DRIVER_PACKET, length, reinterpret_cast<LPARAM>(payload));
}

void WindowNotify::PostRetransmitsExceeded() { PostMessage(own_, WM_CORBEL_RETRANSMITS, 0, 0); }

// ---- the hidden frame window

class CorbelApp::FrameWindow : public platform::Window {
public:
    explicit FrameWindow(CorbelApp& app) : platform::Window({}, "TKV/ Application"), app_(app) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_CORBEL_RETRANSMITS:
                if (wParam == 0) app_.dialogs().RetransmitsExceeded();
                return 0;
            case WM_CLOSE: DestroyWindow(handle()); return 0;
            default:  // 1126, 1128 (the message dialog has gone), WM_TIMER: nothing
                return platform::Window::onMessage(message, wParam, lParam);
        }
    }

private:
    CorbelApp& app_;
};

// The port's threads drive the datalink through this.
class CorbelApp::LineClient : public PortClient {
public:
    explicit LineClient(CorbelApp& app) : app_(app) {}
    // The driver the threads drive; cleared before the driver is deleted.
    void SetDriver(SerialDriver* driver) { driver_.store(driver); }
    SerialDriver* driver() const { return driver_.load(); }
    bool Poll() override {
        SerialDriver* driver = driver_.load();
        return driver && driver->Poll();
    }
    std::uint32_t WritePass() override {
        SerialDriver* driver = driver_.load();
        return driver ? driver->WritePass() : 0;
    }
    void CarrierChanged() override { app_.CarrierLost(); }

private:
    CorbelApp& app_;
    std::atomic<SerialDriver*> driver_{nullptr};
};

// ---- the application object

CorbelApp::CorbelApp(CorbelHooks hooks)
    : hooks_(hooks),
      ownLink_(hooks.traceLink ? nullptr : MakeTraceLink()),
      tracer_(hooks.traceLink ? *hooks.traceLink : *ownLink_),
      runtime_(tracer_) {}

CorbelApp::~CorbelApp() { End(); }

int CorbelApp::Setting(const char* key, int defaultValue) {
    return GetPrivateProfileInt("TKVCORE", key, defaultValue, kSetupFile);
}

HWND CorbelApp::hiddenWindow() const { return frame_ ? frame_->handle() : 0; }

bool CorbelApp::StartTimerThread() {
    timerRun_.store(true);
    timerThread_ = std::make_unique<platform::Thread>();
    bool started = false;
    try {
        started = timerThread_->Start([this] { TimerLoop(); });
    } catch (const std::exception&) {
        started = false;
    }
    if (!started) {
        timerRun_.store(false);
        timerThread_.reset();
        MessageBox(0, "Error creating Timer thread", "", MB_OK);
    }
    return started;
}

void CorbelApp::TimerLoop() {
    while (timerRun_.load()) {
        Sleep(tkv::kClockStepMs);
        if (!clockLock_.Acquire(kClockLockWaitMs)) continue;
        // The clock may not exist yet (or any more): the thread starts before it.
        if (timerRun_.load() && tick_) {
            tick_->Advance();
            tick_->Tick();
        }
        clockLock_.Release();
    }
}

void CorbelApp::StopTimerThread() {
    timerRun_.store(false);
    if (timerThread_) {
        // A serving join: the timer thread may be sending a flushed status to this thread.
        timerThread_->Join(INFINITE);
        timerThread_.reset();
    }
}

void CorbelApp::CreateDriver() {
    lineClient_ = std::make_unique<LineClient>(*this);
    SerialPortConfig config;
    config.connectionType = type_;
    config.modemLines = hooks_.modemLines;
    config.setting = &CorbelApp::Setting;
    config.sleepMs = [](std::uint32_t ms) { Sleep(ms); };
    config.tracer = &tracer_;
    port_ = std::make_unique<SerialPort>(config);
    port_->SetComNumber(comIndex_ + 1);
    port_->SetClient(lineClient_.get());
    DatalinkEnv env;
    env.tickMs = [] { return GetTickCount(); };
    env.sleepMs = [](std::uint32_t ms) { Sleep(ms); };
    env.setting = &CorbelApp::Setting;
    // The line monitor writes into the "Data Communications" window when one exists.
    env.monitor = [](const std::string& line) { tkv::eng::PostMonitorLine(line); };
    driver_ = std::make_unique<SerialDriver>(
        runtime_, type_, SerialDriverParts{*rtc_, clockLock_, queueLock_, *port_, *notify_, tracer_, env});
    lineClient_->SetDriver(driver_.get());
}

void CorbelApp::TearDown() {
    // The driver first, without the clock lock: deleting it joins the port's threads, and the read
    // thread may be waiting for that lock.
    if (driver_ && port_ && port_->IsOpen()) driver_->CloseLine();
    if (lineClient_) lineClient_->SetDriver(nullptr);
    driver_.reset();
    port_.reset();
    lineClient_.reset();
    StopTimerThread();
    {
        TimedHold clock(clockLock_, kClockLockWaitMs);
        rtc_.reset();
        tick_.reset();
    }
    notify_.reset();
    if (frame_) {
        // Destroyed here when ShutdownCorbel did not close it.
        frame_.reset();
    }
}

int CorbelApp::InitializeCorbel(HWND notifyWindow) {
    // A second start (after a failed one) begins from nothing.
    TearDown();
    platform::TakeFailureNote();
    notifyWindow_ = notifyWindow;
    if (!StartTimerThread()) return 3;
    {
        TimedHold clock(clockLock_, kClockLockWaitMs);
        tick_ = std::make_unique<tkv::TickClock>(tkv::kClockWrapMs);
        rtc_ = std::make_unique<tkv::ReferenceClock>(runtime_, "rtc", *tick_);
    }
    frame_ = std::make_unique<FrameWindow>(*this);
    notify_ = std::make_unique<WindowNotify>(notifyWindow, frame_->handle());

    const int stored = Setting("ConnectionType", -1);
    if (Setting("CancelCommDlg", 0) != 0 && stored >= 0) {
        if (stored == kLocal) {
            type_ = kLocal;
            comIndex_ = Setting("LocalPort", 0);
        } else if (stored == kRemote) {
            type_ = kRemote;
            comIndex_ = Setting("RemotePort", 1);
        } else {
            type_ = kStandAlone;
        }
    } else {
        const CorbelDialogs::Choice choice = dialogs().SelectConnection(comIndex_);
        type_ = choice.type;
        comIndex_ = choice.comIndex;
    }
    if (type_ != kLocal && type_ != kRemote) {
        type_ = kStandAlone;
        return kStandAlone;
    }

    CreateDriver();
    bool ok;
    if (type_ == kLocal) {
        ok = driver_->OpenLine(19200);
        driver_->SetLinkHeld(false);
    } else {
        ok = Dial("", true) != 0;
    }
    if (ok) return type_;
    // The port said why it did not open; a dialog left without a connection says nothing.
    const std::string why = platform::TakeFailureNote();
    platform::NoteFailure(!why.empty() ? why : std::string("no connection was made"));
    StopTimerThread();
    return 3;
}

int CorbelApp::TXEltPacket(const std::uint8_t* bytes, int length, std::uint32_t id) {
    if (driver_ && port_ && port_->IsOpen()) {
        driver_->QueuePacket(bytes, length > 0 ? static_cast<std::size_t>(length) : 0, id);
    } else {
        // No driver or a closed port: the packet is dropped, and said so.
        PostMessage(notifyWindow_, WM_DRIVER_STATUS, kStatusDropped, static_cast<LPARAM>(id));
    }
    return 1;
}

int CorbelApp::SetSerialPortEx(int open) {
    if (const int disabled = Setting("DisablePortAccess", 0)) return disabled;
    if (!driver_) return 0;
    if (open) {
        const bool ok = driver_->OpenLine(19200);
        driver_->Flush();
        driver_->SetPingMiss(3);
        driver_->SetSync();
        if (ok && type_ == kLocal) {
            // Nothing but the modem dialog holds a Local line: opened, it runs.
            driver_->SetLinkHeld(false);
        } else if (ok && driver_->LinkHeld()) {
            // A Remote line closed here was hung up, and only a dial brings it back: the link is
            // reported lost, so that the manager's reconnection dials.
            notify_->PostStatus(kStatusLink, kLinkLost);
        }
        return ok ? 1 : 0;
    }
    if (type_ == kRemote) driver_->SetLinkHeld(true);
    tracer_.TraceFormat(tkv::kTraceNormal, "Closing TKV Port at %lu", static_cast<unsigned long>(GetTickCount()));
    driver_->CloseLine();
    driver_->Flush();
    return 1;
}

int CorbelApp::SetDatalinkPingEx(int flag) {
    if (driver_) driver_->SetPingSwitch(flag != 0);
    return flag;
}

int CorbelApp::DialPhoneNumberEx(const char* number) { return Dial(number, false); }

int CorbelApp::Dial(const char* number, bool atStart) {
    if (dialing_.load()) return 1;
    if (!driver_) {
        MessageBox(0, "Must Select a Valid\n\r   Comm Port(1-4)", "Dialing Error", MB_OK);
        return 1;
    }
    dialing_.store(true);
    const bool wasOpen = port_->IsOpen();
    SetSerialPortEx(0);
    const bool connected = dialogs().RemoteConnection(*this, number ? number : "");
    dialing_.store(false);
    // At start-up a failed dial fails the start; later the line must not be left dead.
    if (!connected && !atStart) AfterFailedDial(wasOpen);
    return connected ? 1 : 0;
}

void CorbelApp::AfterFailedDial(bool wasOpen) {
    if (type_ == kLocal) {
        // A Local line has no modem: it is left as the dial found it, and the datalink, held by the
        // modem dialog, runs again from a new sequence (the dialog's commands went down the line).
        if (wasOpen) {
            tracer_.TraceMessage("No connection dialled: the local line is opened again", tkv::kTraceNormal);
            driver_->OpenLine(19200);
        } else if (port_->IsOpen()) {
            driver_->CloseLine();
            driver_->Flush();
        }
        driver_->SetSync();
        driver_->SetLinkHeld(false);
        return;
    }
    // Remote: the modem hung up and the link stays held until a dial connects. Reported lost, so
    // that the manager's reconnection (and its close when that fails) runs.
    tracer_.TraceMessage("No connection dialled: declaring Comm loss", tkv::kTraceNormal);
    driver_->Flush();
    notify_->PostStatus(kStatusLink, kLinkLost);
}

int CorbelApp::ShowAdvancedFeatures() {
    dialogs().ShowFeatures();
    return 1;
}

int CorbelApp::ShutdownCorbel() {
    timerRun_.store(false);
    dialogs().DestroyFeatures();
    StopTimerThread();
    if (frame_ && IsWindow(frame_->handle())) SendMessage(frame_->handle(), WM_CLOSE, 0, 0);
    return 1;
}

void CorbelApp::End() { TearDown(); }

void CorbelApp::CarrierLost() {
    tracer_.TraceMessage("Dropped Line Event - Declaring Comm loss", tkv::kTraceNormal);
    if (SerialDriver* driver = lineClient_ ? lineClient_->driver() : nullptr) driver->SetLinkHeld(true);
    PostMessage(notifyWindow_, WM_DRIVER_STATUS, kStatusLink, kLinkLost);
}

// ---- the one object

namespace {
std::mutex appMu;
CorbelApp* app = nullptr;  // deleted by EndApp, never at unload
CorbelHooks nextHooks;
}  // namespace

// The Qt dialogs (driver/ui), where the library is linked with them; absent, the stored
// settings answer.
CorbelDialogs* UiDialogs() __attribute__((weak));

CorbelApp& App() {
    std::lock_guard<std::mutex> lock(appMu);
    if (!app) {
        CorbelHooks hooks = nextHooks;
        if (!hooks.dialogs && UiDialogs) hooks.dialogs = UiDialogs();
        app = new CorbelApp(hooks);
    }
    return *app;
}

void SetAppHooks(const CorbelHooks& hooks) {
    std::lock_guard<std::mutex> lock(appMu);
    nextHooks = hooks;
}

void EndApp() {
    CorbelApp* ending;
    {
        std::lock_guard<std::mutex> lock(appMu);
        ending = app;
        app = nullptr;
    }
    delete ending;
}

}  // namespace corbel
