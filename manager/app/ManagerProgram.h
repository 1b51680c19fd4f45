#pragma once
// ManagerProgram: Trellan32's program-wide objects wired together: the subscription registry,
// the request queues, the stack, the client-library calls the manager makes on itself, the
// stand-ins, the class claim, the server of TrellanRpcInterface over the manager's routines, the
// named event, and the
// application with its Qt frame view and communications dialogs. main() runs one around Qt's
// loop; the manager fixture of the tests runs one inside the test process.
//
// The objects are made in the program's order and destroyed in the reverse (the application
// first, the registry last). Start and Finish run on the GUI thread, after the QApplication
// exists and the Qt bridge is installed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ManagerRoutines.h"
#include "Trellan32App.h"

namespace trellan {

class StackCalls;
class ClientCalls;
class ResultHandlers;
class ManagerDialogs;
class StackSeam;
class EnsSeam;
class Forwarder;
struct ForwardingParts;
class ReplyRecordTable;
class MachineModel;
class ConfigReadCalls;
class ConfigMgrHandlers;
class ReadingConfigStandin;
class OperatorDialogs;
class CReadingConfigDlg;

struct ProgramOptions {
    // Null: the real stack (Brannoc32 and Ambrel32).
    StackCalls* stack = nullptr;
    // Null: LibraryClient, the manager's calls through the client library.
    ClientCalls* client = nullptr;
    // The frame has closed. Null: PostQuitMessage(0), which ends Qt's loop.
    std::function<void()> onClosed;
    // The service exports the forwarding calls. Null: Brannoc32's.
    StackSeam* seam = nullptr;
    // The event notification exports the subscriptions call. Null: Brannoc32's.
    EnsSeam* ens = nullptr;
    // The operator dialogs the frame opens. Null: the stand-in, which opens none.
    ManagerDialogs* dialogs = nullptr;
    // The client-library calls of the configuration read. Null: through Selvane32.
    ConfigReadCalls* configCalls = nullptr;
    // The real Reading Configuration, Paper Tray Configuration, Timed Message and Warning
    // dialogs (the program's); false: stand-ins that show nothing and answer at once (tests).
    bool operatorDialogs = false;
    // The parts that answer the registrations, the forwarding family, the configuration
    // procedures and the fetch; those not given answer FALSE.
    ManagerRoutines::Parts routines;
    // Hands over the claim of the frame's window class that the program made (and claimed)
    // before anything else. Empty: the program's own, claimed by InitInstance.
    std::function<std::unique_ptr<InstanceClaim>()> claim;
};

class ManagerProgram {
public:
    explicit ManagerProgram(ProgramOptions options = {});
    ~ManagerProgram();
    ManagerProgram(const ManagerProgram&) = delete;
    ManagerProgram& operator=(const ManagerProgram&) = delete;

    // InitInstance. arguments: the command line after the program name.
    CTrellan32App::Start Start(const std::vector<std::string>& arguments, std::string* reason);
    // After the message loop of a started program: the frame goes, then ExitInstance's steps.
    // The exit code.
    int Finish();

    CTrellan32App& App() { return *app_; }
    StackCalls& Stack() { return *stack_; }
    SubscriptionRegistry& Registry() { return *registry_; }
    PendingRequestQueues& Queues() { return *queues_; }
    // The forwarding family's routine (TrellanRoutines::Forward).
    Forwarder& Forwarding();
    ReplyRecordTable& Records() { return *records_; }
    ManagerRoutines& Routines();
    // The current machine configuration model, which the configuration queries answer from.
    MachineModel& Model();
    // The Reading Configuration dialog (its stand-in) the configuration read writes to.
    ReadingConfigStandin& Reading();
    // The real dialogs, when the options asked for them; else null.
    OperatorDialogs* Dialogs();
    CReadingConfigDlg* ReadingDialog();

private:
    std::unique_ptr<ConfigMgrHandlers> MakeConfigMgr(HWND frame, ConfigReadCalls* calls);
    void MakeOperatorDialogs();
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<SubscriptionRegistry> registry_;
    std::unique_ptr<PendingRequestQueues> queues_;
    std::unique_ptr<ReplyRecordTable> records_;
    StackCalls* stack_ = nullptr;
    std::unique_ptr<CTrellan32App> app_;
    std::unique_ptr<ForwardingParts> forwarding_;
};

// A second start asked this copy forward: the last active modal or pop-up window, else the
// frame's view, comes to the front without being restored.
void BringForward(CTrellan32App& app);

}  // namespace trellan
