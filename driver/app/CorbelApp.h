// The driver library's process-wide state: its runtime, clock and timer thread, the hidden
// window, the chosen connection, the port and the datalink. Created on the first export call and
// torn down explicitly by CorbelLibraryEnd, never by a static destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <platform/Mutex.h>
#include <platform/Thread.h>
#include <platform/Types.h>
#include <platform/Window.h>

#include "app/CorbelDialogs.h"
#include "datalink/SerialDriver.h"
#include "port/SerialPort.h"
#include "runtime/Clock.h"
#include "runtime/ReferenceClock.h"
#include "runtime/Runtime.h"
#include "trace/Trace.h"

namespace corbel {

// A platform mutex (recursive, timed, waited for with the serving wait) as the datalink's lock.
class PlatformLock : public TimedLock {
public:
    bool Acquire(std::uint32_t timeoutMs) override { return mutex_.Acquire(timeoutMs) == WAIT_OBJECT_0; }
    void Release() override { mutex_.Release(); }

private:
    platform::Mutex mutex_;
};

// Posts and sends to the notify window; 1124 goes to the driver's own hidden window.
class WindowNotify : public DriverNotify {
public:
    WindowNotify(HWND notify, HWND own) : notify_(notify), own_(own) {}
    void PostStatus(std::uintptr_t w, std::intptr_t l) override;
    void SendStatus(std::uintptr_t w, std::intptr_t l) override;
    void SendPacket(const std::uint8_t* payload, std::size_t length) override;
    void PostRetransmitsExceeded() override;

private:
    HWND notify_;
    HWND own_;
};

// What tests and later dialogs may change before the driver starts.
struct CorbelHooks {
    CorbelDialogs* dialogs = nullptr;           // null: the stored settings
    ModemLines* modemLines = nullptr;           // null: the device's own lines
    tkv::TraceWindowLink* traceLink = nullptr;  // null: the platform's trace window
};

class CorbelApp {
public:
    explicit CorbelApp(CorbelHooks hooks = {});
    // The library's end (see End).
    ~CorbelApp();
    CorbelApp(const CorbelApp&) = delete;
    CorbelApp& operator=(const CorbelApp&) = delete;

    // The exports.
    int InitializeCorbel(HWND notifyWindow);
    int TXEltPacket(const std::uint8_t* bytes, int length, std::uint32_t id);
    int SetSerialPortEx(int open);
    int SetDatalinkPingEx(int flag);
    int DialPhoneNumberEx(const char* number);
    int ShowCommConfig() { return 1; }
    int ShowAdvancedFeatures();
    int ShutdownCorbel();
    // Deletes the driver (closing the port, without the clock lock across the join), then the
    // clocks; stops the timer thread if ShutdownCorbel did not.
    void End();

    // For the Remote Connection dialog and tests.
    SerialDriver* driver() { return driver_.get(); }
    SerialPort* port() { return port_.get(); }
    int connectionType() const { return type_; }
    int comIndex() const { return comIndex_; }
    bool TimerThreadRunning() const { return timerThread_ && timerThread_->Running(); }
    HWND hiddenWindow() const;
    tkv::Tracer& tracer() { return tracer_; }
    tkv::TickClock* tickClock() { return tick_.get(); }

    static int Setting(const char* key, int defaultValue);

private:
    class FrameWindow;
    class LineClient;
    bool StartTimerThread();
    void StopTimerThread();
    void TimerLoop();
    void CreateDriver();
    void TearDown();
    void CarrierLost();
    // The dial; atStart: InitializeCorbel's, whose failure fails the start.
    int Dial(const char* number, bool atStart);
    // After a dial that made no connection: the line as it was (Local) or its loss reported.
    void AfterFailedDial(bool wasOpen);
    CorbelDialogs& dialogs() { return hooks_.dialogs ? *hooks_.dialogs : defaultDialogs_; }

    CorbelHooks hooks_;
    CorbelDialogs defaultDialogs_;
    std::unique_ptr<tkv::TraceWindowLink> ownLink_;
    tkv::Tracer tracer_;
    tkv::Runtime runtime_;
    PlatformLock clockLock_;
    PlatformLock queueLock_;
    std::unique_ptr<tkv::TickClock> tick_;
    std::unique_ptr<tkv::ReferenceClock> rtc_;
    std::unique_ptr<platform::Thread> timerThread_;
    std::atomic<bool> timerRun_{false};
    std::unique_ptr<FrameWindow> frame_;
    std::unique_ptr<WindowNotify> notify_;
    std::unique_ptr<LineClient> lineClient_;
    std::unique_ptr<SerialPort> port_;
    std::unique_ptr<SerialDriver> driver_;
    HWND notifyWindow_ = 0;
    int type_ = kStandAlone;
    int comIndex_ = 2;
    std::atomic<bool> dialing_{false};
};

// The one application object of the library (created on first use).
CorbelApp& App();
// Installs the hooks the next App() is created with; for tests and the dialogs.
void SetAppHooks(const CorbelHooks& hooks);
// Deletes the application object, if any.
void EndApp();

}  // namespace corbel
