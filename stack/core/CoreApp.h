// The stack library's application object: start-up and termination, the hidden core window,
// the clock and read threads, the server-task slots, the service bindings and the window timers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/CorbelDriver.h"
#include "platform/Thread.h"
#include "platform/Types.h"
#include "platform/Window.h"
#include "protocols/ProtocolStack.h"
#include "protocols/Tftp.h"
#include "runtime/Clock.h"
#include "runtime/ReferenceClock.h"
#include "runtime/Runtime.h"
#include "runtime/ServerTask.h"
#include "services/ServiceClients.h"
#include "services/ServiceSlots.h"
#include "trace/Trace.h"

namespace tkv::core {

inline constexpr UINT WM_COMMNOTIFY = 0x0044;
inline constexpr UINT WM_DRIVER_STATUS = 1036;
inline constexpr UINT WM_DRIVER_PACKET = 1040;
inline constexpr UINT WM_TKV_SIM_COMMAND = 1124;
inline constexpr UINT TKV_COMM_MESSAGE = 1125;
inline constexpr UINT WM_TKV_APICOMMANDS = 1126;
inline constexpr char kCoreWindowTitle[] = "TKV/ Application";
inline constexpr char kSetupFile[] = "tkvsetup32.ini";

inline constexpr std::uintptr_t kCoreTimerId = 10;
inline constexpr std::uintptr_t kSimStatusTimerId = 11;
inline constexpr std::uintptr_t kSimRoutineTimerId = 12;
inline constexpr std::uintptr_t kSimDataTimerId = 13;

// The Runtime Reports dialog behind WM_TKV_APICOMMANDS (1): shown modally on the core window's
// thread. The engineering dialogs provide it; without them (or without a Qt application on that
// thread) a stand-in shows nothing.
class RuntimeReports {
public:
    virtual ~RuntimeReports() = default;
    virtual void ShowModal() {}
};

// The stack's dialogs, where the library carries them (EngineeringDialogs is then defined).
// Each is asked on the core window's thread and answers null unless a Qt application runs there.
class CoreDialogs {
public:
    virtual ~CoreDialogs() = default;
    virtual RuntimeReports* Reports() = 0;
    // The "FTP Status monitor" behind the transfers' status calls; its box and question calls are
    // not used (the core shows those itself). Destroyed on the same thread, at the run's end.
    virtual std::unique_ptr<tkv::proto::TftpUi> StatusMonitor() = 0;
};
CoreDialogs* EngineeringDialogs() __attribute__((weak));

// What tests replace.
struct CoreHooks {
    // The serial driver (default: the Corbelink library).
    std::function<std::unique_ptr<CorbelDriver>()> makeDriver;
    // The wait before each round of the clock and read threads (default: 100 ms on the clock).
    std::function<void()> clockSleep;
    std::function<void()> readSleep;
    // Makes the start behave as if a thread could not be created.
    bool failThreadCreation = false;
    RuntimeReports* runtimeReports = nullptr;
};
void SetCoreHooks(CoreHooks hooks);

// One run of the stack, from a successful InitCoreDLL to TerminateTKVCore.
class CoreRun;

// The process-wide part: the client window, the connection type and the current run.
class BrannocApp {
public:
    static BrannocApp& Instance();

    int InitCoreDLL();
    void TerminateTKVCore();
    void SetClientWindowHandle(HWND window);
    HWND ClientWindow() const { return clientWindow_.load(); }
    int ConnectionType() const { return connectionType_.load(); }
    int ResyncPlatform(int platform);
    void ResyncUIClient();
    int SetSerialPort(int open);
    int SetDatalinkPing(int flag);
    int ShowCommConfigDlg();
    int DialPhoneNumber(const char* number);
    int RunRpcTests();
    int AccessRuntime();
    // Starts a TFTP client transfer of an FtpCommand record unless one runs; always 1.
    int FtpClientCall(const void* command);
    // The same for a record made here (the Ftp Selection dialog), and its Stop: each one entry
    // into the running stack, nothing when none runs.
    int StartTransfer(const tkv::proto::TransferRecord& record);
    void StopClientTransfer();

    // Window timers on the core window: an id from `wanted` up to 32, 0 when none is free (after
    // the "Unable to create Timer" box).
    std::uintptr_t AllocateTimerId(std::uintptr_t wanted, UINT periodMs);
    void StartTimer(int which);
    void StopTimer(int which);

    // For tests: the current run's pieces, null when not started. Used with the stack lock held.
    CoreRun* Run() const { return run_.get(); }
    tkv::proto::ProtocolStack* Stack() const;
    tkv::ServerTask* SlotTask(svc::Slot slot) const;
    HWND CoreWindow() const;
    const CoreHooks& hooks() const { return hooks_; }
    void SetHooks(CoreHooks hooks) { hooks_ = std::move(hooks); }
    // Shows a box now, or (with the stack lock held by this thread) once the lock is given back.
    void ShowBox(const char* text, const char* caption);

private:
    friend class CoreRun;
    BrannocApp() = default;

    std::atomic<HWND> clientWindow_{0};
    std::atomic<int> connectionType_{3};
    std::unique_ptr<CoreRun> run_;  // written under the stack lock
    CoreHooks hooks_;
};

// The timers a start or stop call names.
enum TimerKind { kCoreTimer = 0, kSimStatusTimer, kSimRoutineTimer, kSimDataTimer };

void StartCoreTimer();
void StopCoreTimer();
void StartSimStatusTimer();
void StopSimStatusTimer();
void StartSimRoutineTimer();
void StopSimRoutineTimer();
void StartSimDataTimer();
void StopSimDataTimer();
std::uintptr_t AllocateTimerId(std::uintptr_t wanted, UINT periodMs);

}  // namespace tkv::core
