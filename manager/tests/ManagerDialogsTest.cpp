// The machine dialogs against the manager in Stand Alone mode, in the test process: the frame's
// UI commands open and close them, their calls go through the client library in loopback, the
// simulator's answers and injected notices reach them through the registry's fan-out and the
// library's relay, and once a dialog has gone the registry holds nothing for its windows.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <platform/MessageBox.h>

#include <OrvelXdr.hpp>
#include <Selvane32.h>

#include <map>
#include <mutex>
#include <thread>

#include "FrameRegistry.h"
#include "JobQueueDlg.h"
#include "JobStatusBar.h"
#include "JobStatusBarLogic.h"
#include "StackSeam.h"
#include "ListControls.h"
#include "ManagerFixture.h"
#include "StatusDlg.h"

namespace trellan {
namespace {

using test::ManagerFixture;

template <class T>
T* FindDialog(const char* id, const char* title) {
    for (QWidget* w : QApplication::allWidgets())
        if (w->isWindow() && w->objectName() == id && w->windowTitle() == title)
            if (auto* d = dynamic_cast<T*>(w)) return d;
    return nullptr;
}

template <class T>
T* Child(QWidget& w, int id) {
    return w.findChild<T*>(QString::number(id));
}

class MachineDialogs : public ManagerFixture {
protected:
    void SetUp() override {
        // The start-up read shows the Reading Configuration dialog modally: closed as soon as
        // it shows, so the test's own waits run.
        QObject::connect(&closer_, &QTimer::timeout, [] { CloseShownReadingDialog(); });
        closer_.start(20);
        ASSERT_TRUE(StartOperatorDialogs(&seam_));
    }
    // The program ends before the members it calls (the seam) go.
    void TearDown() override { Stop(); }
    QTimer closer_;
    // Brannoc32's exports, each forwarded call counted.
    struct CountingSeam : StackSeam {
        std::int32_t Call(StackExport id, void* record) override {
            {
                std::lock_guard<std::mutex> hold(lock);
                ++calls[id];
            }
            return BrannocStack().Call(id, record);
        }
        int Count(StackExport id) {
            std::lock_guard<std::mutex> hold(lock);
            return calls[id];
        }
        std::mutex lock;
        std::map<StackExport, int> calls;
    } seam_;
    std::vector<Subscription> Subscriptions() {
        return dynamic_cast<FrameRegistry&>(Program().Registry()).Routines().Snapshot();
    }
    std::size_t SubscriptionsOf(const std::vector<HWND>& windows) {
        std::size_t n = 0;
        for (const Subscription& s : Subscriptions())
            for (HWND w : windows) n += s.replyWindow == w && !s.removed;
        return n;
    }
    static std::vector<std::string> Lines(QListWidget* list) {
        std::vector<std::string> out;
        for (int i = 0; list && i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
        return out;
    }
};

TEST_F(MachineDialogs, StatusShowsNoneAndTheSimulatorsFaultsThenGoesWithItsSubscriptions) {
    PostMessage(FrameHandle(), WM_TRELLAN_UI_COMMAND, 0, 0);
    CStatusDlg* dlg = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (dlg = FindDialog<CStatusDlg>("104", "Status")) != nullptr; }));
    const std::vector<HWND> windows{dlg->Handle(), dlg->bar()->Handle()};
    ASSERT_TRUE(PumpUntil([&] { return SubscriptionsOf(windows) == 12; })) << SubscriptionsOf(windows);
    EXPECT_EQ(Lines(Child<CHorzScrollListBox>(*dlg, 1018)), (std::vector<std::string>{"<None>"}));

    auto* faults = Child<CHorzScrollListBox>(*dlg, 1020);
    for (int round = 0; round < 2; ++round) {
        dlg->OnCommand(StatusLogic::kCmdFaults);  // shown
        ASSERT_TRUE(PumpUntil([&] { return faults->count() == 20; })) << faults->count();
        EXPECT_EQ(Lines(faults).front(), "(00-100-00) Jan  1 00:00:00 1970\t1000");
        EXPECT_EQ(Lines(faults).back(), "(19-119-00) Jan  1 00:31:40 1970\t1095");
        EXPECT_TRUE(faults->isVisible());
        dlg->OnCommand(StatusLogic::kCmdFaults);  // hidden, asked again
        ASSERT_TRUE(PumpUntil([&] { return !faults->isVisible(); }));
    }

    // A status declared and cleared, and the marking service's state, as the stack hands the
    // machine's events to the frame.
    orvelxdr::StatusChngNotifyParams status{};
    status.rec = {0, 27};
    status.statusEntry.statusCode.kind = 1;
    status.statusEntry.statusCode.arm.faultCode = {12, 345, 6};
    status.statusEntry.enumValue2 = 1;
    SendMessage(FrameHandle(), WM_TKV_MACHINE_EVENT, 32, reinterpret_cast<LPARAM>(&status));
    auto* statuses = Child<CHorzScrollListBox>(*dlg, 1018);
    ASSERT_TRUE(PumpUntil([&] { return Lines(statuses) != std::vector<std::string>{"<None>"}; }));
    EXPECT_EQ(statuses->count(), 1);
    status.statusEntry.enumValue2 = 0;
    SendMessage(FrameHandle(), WM_TKV_MACHINE_EVENT, 32, reinterpret_cast<LPARAM>(&status));
    ASSERT_TRUE(PumpUntil([&] { return Lines(statuses) == std::vector<std::string>{"<None>"}; }));
    orvelxdr::BJSStateChangedReport state{};
    state.stateReportEntry2.state = 1;  // condition: a fault
    SendMessage(FrameHandle(), WM_TKV_MACHINE_EVENT, 42, reinterpret_cast<LPARAM>(&state));
    ASSERT_TRUE(PumpUntil([&] { return dlg->bar()->PaneText(0) == "IOT Fault"; })) << dlg->bar()->PaneText(0);

    // A second request brings the same dialog forward.
    PostMessage(FrameHandle(), WM_TRELLAN_UI_COMMAND, 0, 0);
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(FindDialog<CStatusDlg>("104", "Status"), dlg);

    PostMessage(FrameHandle(), WM_TRELLAN_UI_COMMAND, 1, 0);
    ASSERT_TRUE(PumpUntil([&] { return FindDialog<CStatusDlg>("104", "Status") == nullptr; }));
    ASSERT_TRUE(PumpUntil([&] { return SubscriptionsOf(windows) == 0; })) << SubscriptionsOf(windows);

    // The frame forgot it: the next request opens a new one.
    PostMessage(FrameHandle(), WM_TRELLAN_UI_COMMAND, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return FindDialog<CStatusDlg>("104", "Status") != nullptr; }));
}

// A program submits a job that runs three times: the simulator's job notices walk the system
// status, the completed text and the bar's panes through the job, each change in its order.
TEST_F(MachineDialogs, ASubmittedJobWalksTheStatusDialogAndItsBar) {
    PostMessage(FrameHandle(), WM_TRELLAN_UI_COMMAND, 0, 0);
    CStatusDlg* dlg = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (dlg = FindDialog<CStatusDlg>("104", "Status")) != nullptr; }));
    const std::vector<HWND> windows{dlg->Handle(), dlg->bar()->Handle()};
    ASSERT_TRUE(PumpUntil([&] { return SubscriptionsOf(windows) == 12; }));
    auto* system = Child<QLineEdit>(*dlg, 1017);
    auto* completed = Child<QLineEdit>(*dlg, 1022);
    ASSERT_TRUE(system && completed);

    // Every distinct text each place shows, in the order shown.
    struct Seen {
        std::vector<std::string> texts;
        void Note(const std::string& t) {
            if (texts.empty() || texts.back() != t) texts.push_back(t);
        }
    } systemSeen, completedSeen, paneSeen;
    // The edits report each change; the bar's pane is polled (its changes are a second apart).
    systemSeen.Note(system->text().toStdString());
    completedSeen.Note(completed->text().toStdString());
    QObject::connect(system, &QLineEdit::textChanged, [&](const QString& t) { systemSeen.Note(t.toStdString()); });
    QObject::connect(completed, &QLineEdit::textChanged,
                     [&](const QString& t) { completedSeen.Note(t.toStdString()); });
    const auto note = [&] { paneSeen.Note(dlg->bar()->PaneText(0)); };
    note();

    std::vector<std::uint32_t> answers;
    testing_platform::FnWindow reply{[&](UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m == 1501) answers.push_back(static_cast<std::uint32_t>(w));
        return 0;
    }};
    orvelxdr::IImageJobAVP repeat{};
    orvelxdr::SetAvpId(repeat, 50);
    repeat.value.arm.u16Value = 3;
    orvelxdr::DiagSubmitJobParams job{};
    job.diagSubmitJobUnion.kind = 1;
    job.diagSubmitJobUnion.arm.arm1.iImageJobAVPSeq = {1, &repeat};
    std::int32_t taken = 0;
    std::thread caller([&] { taken = SELVANESubmitJobV1(reply.handle(), 1501, &job); });
    const bool ended = PumpUntil([&] {
        note();
        return system->text() == "Job Has Completed" && completed->text() == "3 of 991" &&
               dlg->bar()->PaneText(0) == "Job Completed" && dlg->bar()->PaneText(1) == "3 of 991";
    });
    caller.join();
    ASSERT_TRUE(ended) << system->text().toStdString() << " / " << completed->text().toStdString() << " / "
                       << dlg->bar()->PaneText(0) << " / " << dlg->bar()->PaneText(1);
    EXPECT_NE(taken, 0);
    EXPECT_TRUE(PumpUntil([&] { return !answers.empty(); })) << "the submission's own answer";
    EXPECT_EQ(systemSeen.texts,
              (std::vector<std::string>{"", "Job Is PreProcessing", "Job Is Processing", "Job Has Completed"}));
    EXPECT_EQ(completedSeen.texts, (std::vector<std::string>{"", "1 of 991", "2 of 991", "3 of 991"}));
    EXPECT_EQ(paneSeen.texts,
              (std::vector<std::string>{"", "Job Is PreProcessing", "Job Is Processing", "Job Completed"}));
}

// The bar's mode change from its menu, answered 0 by the simulator: the system operation goes
// once and the bar's category-33 registration goes with the mode change, so a later system-mode
// notice reaches nobody and sends nothing.
TEST_F(MachineDialogs, TheBarsModeChangeOperatesOnceAndKeepsNoModeRegistration) {
    PostMessage(FrameHandle(), WM_TRELLAN_UI_COMMAND, 0, 0);
    CStatusDlg* dlg = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (dlg = FindDialog<CStatusDlg>("104", "Status")) != nullptr; }));
    const HWND bar = dlg->bar()->Handle();
    ASSERT_TRUE(PumpUntil([&] { return SubscriptionsOf({dlg->Handle(), bar}) == 12; }));
    const auto modeRegistrations = [&] {
        std::size_t n = 0;
        for (const Subscription& s : Subscriptions()) n += s.replyWindow == bar && s.replyMessage == 1247 && !s.removed;
        return n;
    };

    platform::RecordingMessageBoxes boxes;
    boxes.Answer(IDYES);
    dlg->bar()->OnCommand(JobStatusBarLogic::kCmdModeChange);
    ASSERT_TRUE(PumpUntil([&] { return seam_.Count(StackExport::SMInitiateSysOperationV1) == 1; }));
    EXPECT_EQ(seam_.Count(StackExport::ChangeSystemModeV1), 1);
    ASSERT_TRUE(PumpUntil([&] { return modeRegistrations() == 0; }));

    orvelxdr::SystemModeChangedParams mode{1, 0};
    SendMessage(FrameHandle(), WM_TKV_MACHINE_NOTIFY, 57, reinterpret_cast<LPARAM>(&mode));
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(seam_.Count(StackExport::SMInitiateSysOperationV1), 1) << "a later notice sends nothing";
    EXPECT_EQ(seam_.Count(StackExport::ChangeSystemModeV1), 1);
    ASSERT_EQ(boxes.Boxes().size(), 1u) << "only the question";
}

TEST_F(MachineDialogs, JobQueueListsInjectedTransfersAndAnswersItsCommands) {
    PostMessage(FrameHandle(), WM_TRELLAN_UI_COMMAND, 4, 0);
    CJobQueueDlg* dlg = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (dlg = FindDialog<CJobQueueDlg>("106", "Job Queue")) != nullptr; }));
    const std::vector<HWND> windows{dlg->Handle()};
    ASSERT_TRUE(PumpUntil([&] { return SubscriptionsOf(windows) == 1; }));

    // Transfers of four and two jobs, as the stack hands a machine notification to the frame.
    const auto transfer = [&](std::uint32_t first, std::uint32_t count) {
        std::vector<std::vector<orvelxdr::JobDataUnion>> entries(count);
        std::vector<orvelxdr::JobData> jobs;
        for (std::uint32_t j = 0; j < count; ++j) {
            entries[j].resize(2);
            entries[j][0].attributeId = 8;
            entries[j][0].arm.jobId = {18, first + j};
            entries[j][1].attributeId = 13;
            entries[j][1].arm.attr13.kind = 1;
            jobs.push_back({2, entries[j].data()});
        }
        orvelxdr::ListJobsXFerData data{};
        data.items = {count, jobs.data()};
        SendMessage(FrameHandle(), WM_TKV_MACHINE_NOTIFY, 53, reinterpret_cast<LPARAM>(&data));
    };
    transfer(1, 4);
    transfer(5, 2);
    auto* list = Child<CJobListBox>(*dlg, JobQueueLogic::kListId);
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 6; })) << list->count();
    EXPECT_EQ(list->item(5)->text().toStdString(), "6\t\t\tJob Is Pending");

    std::string details;
    dlg->runDetails = [&](const std::string& text) { details = text; };
    list->setCurrentRow(2);
    dlg->OnCommand(JobQueueLogic::kCmdDetails);
    EXPECT_EQ(details.substr(0, 20), "JobName:\t\r\nJobId:\t3\r");

    // The simulated service answers Stop with status 0: "Job Command Failed"; Delete with 0.
    platform::RecordingMessageBoxes boxes;
    dlg->OnCommand(JobQueueLogic::kCmdStop);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Boxes().empty(); }));
    EXPECT_EQ(boxes.Boxes()[0].text, "Job Command Failed");
    dlg->OnCommand(JobQueueLogic::kCmdDelete);
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(boxes.Boxes().size(), 1u) << "Delete answered 0: no box";

    PostMessage(FrameHandle(), WM_TRELLAN_UI_COMMAND, 5, 0);
    ASSERT_TRUE(PumpUntil([&] { return FindDialog<CJobQueueDlg>("106", "Job Queue") == nullptr; }));
    ASSERT_TRUE(PumpUntil([&] { return SubscriptionsOf(windows) == 0; }));
    transfer(7, 1);  // a late notice reaches nobody
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace trellan
