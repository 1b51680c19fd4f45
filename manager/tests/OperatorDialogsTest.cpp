// The operator dialogs in the running manager, Stand Alone: the start-up read in the Reading
// Configuration dialog and the simulator's trays in the Paper Tray Configuration dialog, the
// tray queries of the client library, a Modify, the Warning dialog before an intrusive routine
// and the Comm Monitor's timed messages. The program runs on the test's GUI thread; what must
// happen inside a modal dialog's loop is done there (ActWhen).
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <mutex>

#include <Selvane32.h>

#include "FrameRegistry.h"
#include "HexRecords.h"
#include "JobStatusBar.h"
#include "ListControls.h"
#include "ManagerFixture.h"
#include "MessageDialogs.h"
#include "PeerProcess.h"
#include "OperatorDialogs.h"
#include "Screenshots.h"
#include "StackSeam.h"
#include "TrayDialogs.h"
#include "platform/profile.h"

namespace trellan {
namespace {

namespace x = orvelxdr;
using testing_platform::PeerProcess;

// Controls carry their dialog id as the Qt object name in decimal, so the search is by number and
// goes through nested children too. The result is null when no control has that id and type;
// callers that use it directly rely on the control being there.
template <typename T>
T* Child(QWidget& w, int id) {
    return w.findChild<T*>(QString::number(id));
}

// Looks at the active modal widget alone, so a dialog lying under another modal one gives null, as
// does one shown without being modal.
QDialog* ModalWith(const char* id) {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return d && d->objectName() == id ? d : nullptr;
}

// The first weight entry wins. Zero stands for a null sequence as well as for one without a
// weight, so a test must expect a nonzero weight to prove that the tray was found.
std::uint8_t WeightIn(const x::MarkTrayAVPSeq* seq) {
    if (!seq) return 0;
    for (std::uint32_t i = 0; i < seq->count; ++i)
        if (seq->items[i].attributeId == kAttrWeight) return seq->items[i].arm.u8Value;
    return 0;
}

// Fixture whose program runs with its real dialogs and with seam_ between it and the stack. The
// program keeps a pointer to seam_, so anything added here that the program calls must likewise
// outlive Stop in TearDown.
class OperatorDialogsInManager : public test::ManagerFixture {
protected:
    bool StartWithDialogs() {
        // The plain installation is laid down only when no setup file exists yet, so a test that
        // needs simulator settings calls InstallWith first and keeps them.
        if (!std::filesystem::exists(Home() + "/tkvsetup32.ini")) InstallWith("");
        ProgramOptions options;
        options.operatorDialogs = true;
        options.seam = &seam_;
        return Start(std::move(options));
    }
    // Starts, and leaves the Reading Configuration dialog by Close as soon as it shows (it is
    // modal: the test's own waits run only outside it).
    bool StartAndCloseReading() {
        // False here means the start itself failed; below, it means the bounded wait ran out.
        if (!StartWithDialogs()) return false;
        KeepClosingReading();
        CReadingConfigDlg* reading = Program().ReadingDialog();
        // Close can leave the dialog before the trays are all read, so the end of the read and the
        // closed dialog are awaited separately. The timer goes on running afterwards and catches
        // later reads.
        return PumpUntil([&] { return Program().Dialogs()->Trays().logic().readDone() && !reading->IsOpen(); });
    }
    // Every time the Reading Configuration dialog shows (a read at each link establishment, and a
    // loaded machine may lose and regain the Stand Alone link), Close leaves it.
    void KeepClosingReading() {
        CReadingConfigDlg* reading = Program().ReadingDialog();
        // A repeating timer also fires inside the dialog's modal loop, where the test's own code
        // is held up. Calling this again replaces the earlier timer, and resetting closer_ stops
        // the closing.
        closer_ = std::make_unique<QTimer>();
        QObject::connect(closer_.get(), &QTimer::timeout, [reading] {
            if (reading->IsOpen() && reading->isVisible()) Child<QPushButton>(*reading, 1)->click();
        });
        closer_->start(20);
    }
    // The program ends before the members it calls (the seam) go.
    void TearDown() override {
        Stop();
        closer_.reset();
    }
    // Brannoc32's exports; the tray writes recorded as "tray attribute=value ...".
    struct TrayWriteSeam : StackSeam {
        // Records a tray write and then passes every call on to the real stack, so the simulator
        // still receives what the test observes. A weight of 90 for tray 3 is kept as "3 126=90".
        // Values are read as 8-bit ones whatever the attribute, so other kinds would need their
        // own arm here.
        std::int32_t Call(StackExport id, void* record) override {
            if (id == StackExport::MarkTraySOAValues && record) {
                const auto& w = *static_cast<const x::MarkTraySOAParameters*>(record);
                std::string line = std::to_string(w.trayId.u16Value);
                for (std::uint32_t i = 0; i < w.markTrayAVPSeq.count; ++i)
                    line += " " + std::to_string(w.markTrayAVPSeq.items[i].attributeId) + "=" +
                            std::to_string(w.markTrayAVPSeq.items[i].arm.u8Value);
                std::lock_guard<std::mutex> hold(lock);
                writes.push_back(line);
            }
            return BrannocStack().Call(id, record);
        }
        // Returns a copy made under the lock, so the caller can compare it while further calls are
        // being recorded.
        std::vector<std::string> Writes() {
            std::lock_guard<std::mutex> hold(lock);
            return writes;
        }
        std::mutex lock;
        std::vector<std::string> writes;
    } seam_;
    std::unique_ptr<QTimer> closer_;
    // The installation's files from data/, with the simulator's settings added to the setup file.
    void InstallWith(const std::string& simcfg) {
        for (const auto& entry : std::filesystem::directory_iterator(TKV_SOURCE_DATA))
            std::filesystem::copy_file(entry.path(), Home() + "/" + entry.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        // Appended after the copy, which would otherwise overwrite it. The temporary stream closes
        // at the end of the statement, so the settings are on disk before the program starts.
        std::ofstream(Home() + "/tkvsetup32.ini", std::ios::app) << "\n[SIMCFG]\n" << simcfg;
    }
    // Gives "" for a missing key, and cuts a value longer than 63 characters to fit the buffer.
    std::string Setting(const char* section, const char* key) {
        char value[64] = {};
        GetPrivateProfileString(section, key, "", value, sizeof value, "tkvsetup32.ini");
        return value;
    }
};

TEST_F(OperatorDialogsInManager, StartUpReadShowsTheSimulatorsTraysAndAnswersTheTrayQueries) {
    // Started without the closing timer, because this test has to work inside the Reading
    // Configuration dialog before it is closed.
    ASSERT_TRUE(StartWithDialogs());
    CReadingConfigDlg* reading = Program().ReadingDialog();
    OperatorDialogs* dialogs = Program().Dialogs();
    ASSERT_TRUE(reading && dialogs);
    CTrayConfigDlg& trays = dialogs->Trays();
    bool during = false, checked = false;
    ActWhen([&] { return reading->IsOpen(); },
            [&] {
                test::SaveScreenshot(*reading, "111-reading-configuration-during");
                during = true;
            });
    ActWhen([&] { return reading->IsOpen() && trays.logic().readDone(); },
            [&] {
                EXPECT_EQ(trays.list()->rowCount(), 4);
                EXPECT_FALSE(trays.isVisible()) << "created hidden";
                // Rows count from 0 and tray numbers from 1 here: row 2 is tray 3.
                const std::optional<CTrayInfo> third = trays.logic().RecordForModify(2);
                ASSERT_TRUE(third);
                EXPECT_EQ(third->trayId.u16Value, 3);
                EXPECT_EQ(third->trayTypeText, "Paper tray");
                // The client library's tray queries, answered from the dialog's records.
                SelvaneTrayId id{};
                // The id is taken from the record itself, since a tray number is paired with the
                // module it belongs to.
                id.moduleId.u16Value = third->trayId.moduleId.u16Value;
                id.moduleId.u16Value2 = third->trayId.moduleId.u16Value2;
                id.u16Value = 3;
                EXPECT_EQ(WeightIn(static_cast<const x::MarkTrayAVPSeq*>(DIAGCfgGetTraySeq(id))), 78);
                SelvaneMediumSize size{216, 279};
                EXPECT_NE(DIAGCfgGetMatchingTraySeq(size), nullptr);
                // The same sheet with its two sides swapped must not match: 216 by 279 is found,
                // 279 by 216 is not.
                SelvaneMediumSize none{279, 216};
                EXPECT_EQ(DIAGCfgGetMatchingTraySeq(none), nullptr);
                test::SaveScreenshot(*reading, "111-reading-configuration-after");
                // The tick comes before Close, and its effect is checked in the setup file once
                // the dialog has gone.
                Child<QCheckBox>(*reading, 1070)->click();
                Child<QPushButton>(*reading, 1)->click();
                checked = true;
                // Begins only now, as an earlier start would have clicked Close before the checks
                // above. From here on, a read that reopens the dialog cannot hold up the test.
                KeepClosingReading();
            });
    ASSERT_TRUE(PumpUntil([&] { return checked && !reading->IsOpen(); }));
    EXPECT_TRUE(during);
    EXPECT_EQ(Setting("OSTRAND", "AutoCloseCfg"), "TRUE");

    // With the tick stored, the next read closes the dialog at its end by itself; its bar's
    // registrations go with it.
    closer_.reset();
    HWND bar = 0;
    // Counts the live registrations that reply to one window. Entries marked removed may still be
    // in the snapshot and are left out.
    const auto heldFor = [&](HWND window) {
        std::size_t n = 0;
        for (const Subscription& sub : dynamic_cast<FrameRegistry&>(Program().Registry()).Routines().Snapshot())
            n += sub.replyWindow == window && !sub.removed;
        return n;
    };
    bool reopened = false;
    ActWhen([&] { return reading->IsOpen() && reading->isVisible(); },
            [&] {
                reopened = true;
                EXPECT_TRUE(Child<QCheckBox>(*reading, 1070)->isChecked());
                // The handle is noted while the dialog is open, and the count above zero here
                // gives meaning to the zero expected after closing.
                if (auto* b = Child<CJobStatusBar>(*reading, 59393)) bar = b->Handle();
                EXPECT_GT(heldFor(bar), 0u) << "the bar at its foot is registered";
            });
    PostMessage(FrameHandle(), WM_COMMAND, ID_READ_CONFIG, 0);
    ASSERT_TRUE(PumpUntil([&] { return reopened && !reading->IsOpen(); })) << "the read's end closes it";
    EXPECT_NE(bar, 0u);
    EXPECT_EQ(heldFor(bar), 0u);
    KeepClosingReading();

    // Opened as a client program opens it; shown, it reads every tray again.
    EXPECT_TRUE(ShowTrayCfgDialog());
    ASSERT_TRUE(
        PumpUntil([&] { return trays.isVisible() && trays.logic().readDone() && trays.list()->rowCount() == 4; }));
    test::SaveScreenshot(trays, "126-paper-trays-stand-alone");

    // Modify on tray 3, its weight alone.
    trays.list()->setCurrentRow(2);
    bool modified = false;
    // Set up before Modify is called, because that call returns only after the modal dialog has
    // ended; accept below is what ends it.
    ActWhen([&] { return ModalWith("131") != nullptr; },
            [&] {
                QDialog* modify = ModalWith("131");
                auto* weight = Child<QLineEdit>(*modify, 1008);
                auto* apply = Child<QPushButton>(*modify, 1009);
                EXPECT_EQ(weight->text(), "78");
                // Selecting the old text makes the typing replace it; otherwise the new digits
                // would be added to the 78.
                weight->selectAll();
                QTest::keyClicks(weight, "90");
                test::SaveScreenshot(*modify, "131-modify-tray-stand-alone");
                apply->click();
                EXPECT_FALSE(apply->isEnabled());
                modified = true;
                modify->accept();
            });
    trays.Modify();
    EXPECT_TRUE(modified);
    // Exactly one write with one attribute: the fields left untouched in the dialog must not be
    // sent along.
    EXPECT_EQ(seam_.Writes(), (std::vector<std::string>{"3 126=90"})) << "the weight alone";
    ASSERT_TRUE(PumpUntil([&] { return trays.logic().readDone() && trays.list()->rowCount() == 4; }));
    EXPECT_TRUE(Close());
    EXPECT_FALSE(trays.WindowExists()) << "the frame's close request closes the tray dialog";
}

// An intrusive routine asked for by a diagnostic program of its own process, in system mode 3:
// No closes the Warning dialog at once, Yes (after Queue opened the Job Queue dialog) shows
// "Please Wait ..." and closes both ten seconds later; either way the program's call goes and
// its answer comes.
TEST_F(OperatorDialogsInManager, WarningBeforeAnIntrusiveRoutineThenTheAnswerComes) {
    ASSERT_TRUE(StartAndCloseReading());
    PeerProcess program({}, TKV_TEST_CLIENT);
    ASSERT_TRUE(program.Started());
    x::DiagActivityParams params{};
    params.serviceId = 18;
    params.serviceId2 = 18;
    // The record travels to the other process as text, in hex, on the command line given to the
    // test client.
    const std::string record = test::Encoded(x::XdrDiagActivityParams, params);
    // Takes the next relayed notice and checks that it belongs to this message and could be
    // decoded. It is called once per request, so that the answers stay in step.
    const auto answered = [&](int message) {
        std::string line;
        const bool came = PumpUntil([&] { return program.WaitNotice("relay ", &line, 5); });
        EXPECT_TRUE(came) << "no answer to " << message;
        EXPECT_NE(line.find("message=" + std::to_string(message)), std::string::npos) << line;
        EXPECT_NE(line.find("decoded=1"), std::string::npos) << line;
    };
    const auto jobQueue = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "106" && w->windowTitle() == "Job Queue") return true;
        return false;
    };

    bool no = false;
    ActWhen([] { return ModalWith("124") != nullptr; },
            [&] {
                QDialog* warning = ModalWith("124");
                EXPECT_EQ(warning->windowTitle(), "Warning");
                test::SaveScreenshot(*warning, "124-warning-stand-alone");
                Child<QPushButton>(*warning, 1046)->click();
                no = true;
            });
    ASSERT_EQ(program.Command("forward 10 2 window 1500 relay " + record), "ok 0 1");
    // The flag is needed because no Warning dialog is up before it first shows either; the second
    // condition alone could hold at once.
    ASSERT_TRUE(PumpUntil([&] { return no && !ModalWith("124"); }));
    answered(1500);

    bool yes = false;
    bool queue = false;
    ActWhen([] { return ModalWith("124") != nullptr; },
            [&] {
                Child<QPushButton>(*ModalWith("124"), 1080)->click();
                queue = true;
            });
    // The second step waits for the Job Queue window while the Warning is still modal, so Yes is
    // pressed with both open and the closing of both can be seen.
    ActWhen([&] { return queue && jobQueue() && ModalWith("124"); },
            [&] {
                QDialog* warning = ModalWith("124");
                Child<QPushButton>(*warning, 1045)->click();
                EXPECT_EQ(Child<QLineEdit>(*warning, 1076)->text(), "Please Wait ...");
                EXPECT_FALSE(Child<QPushButton>(*warning, 1045)->isEnabled());
                EXPECT_FALSE(Child<QPushButton>(*warning, 1046)->isEnabled());
                yes = true;
            });
    ASSERT_EQ(program.Command("forward 10 2 window 1501 relay " + record), "ok 0 1");
    // The limit is well above the ten seconds the dialogs stay up, leaving room for a slow
    // machine.
    ASSERT_TRUE(PumpUntil([&] { return yes && !ModalWith("124") && !jobQueue(); }, std::chrono::seconds(40)))
        << "ten seconds after Yes both dialogs are closed";
    answered(1501);
    EXPECT_EQ(Program().App().Frame()->CurrentSystemMode(), 4);
}

TEST_F(OperatorDialogsInManager, PlatformEventsOpenTimedMessages) {
    ASSERT_TRUE(StartAndCloseReading());
    OperatorDialogs* dialogs = Program().Dialogs();
    WritePrivateProfileString("OSTRAND", "ShowPlatformMsgTimer", "300", "tkvsetup32.ini");
    HWND monitor = 0;
    // The window is looked up by its title until it exists, since the messages below are sent
    // straight to its handle.
    ASSERT_TRUE(PumpUntil([&] { return (monitor = FindWindow(nullptr, "Comm Monitor")) != 0; }));
    const char* text = "Main Controller Communications Re-Established!";
    x::PlatformNotifyParams platform = 0;
    // SendMessage returns only when the window has handled the message, so the local variable may
    // be passed by address and the count checked on the next line.
    SendMessage(monitor, 1224, 0, reinterpret_cast<LPARAM>(&platform));
    ASSERT_EQ(dialogs->TimedMessages().size(), 1u);
    EXPECT_NE(FindWindow(nullptr, text), 0u);
    SendMessage(monitor, 1224, 0, reinterpret_cast<LPARAM>(&platform));
    EXPECT_EQ(dialogs->TimedMessages().size(), 1u) << "the open one is raised instead";
    ASSERT_TRUE(PumpUntil([&] { return dialogs->TimedMessages().empty(); })) << "closed after ShowPlatformMsgTimer";
    EXPECT_EQ(FindWindow(nullptr, text), 0u);

    WritePrivateProfileString("OSTRAND", "ShowPlatformMsgTimer", "0", "tkvsetup32.ini");
    SendMessage(monitor, 1224, 0, reinterpret_cast<LPARAM>(&platform));
    ASSERT_EQ(dialogs->TimedMessages().size(), 1u);
    Child<QPushButton>(*dialogs->TimedMessages()[0], 1)->click();
    ASSERT_TRUE(PumpUntil([&] { return dialogs->TimedMessages().empty(); })) << "OK destroys it";
    SendMessage(monitor, 1224, 0, reinterpret_cast<LPARAM>(&platform));
    EXPECT_EQ(dialogs->TimedMessages().size(), 1u) << "a later event opens a new one";
}

TEST_F(OperatorDialogsInManager, ClosingWhileTheReadingDialogRunsEndsIt) {
    // No closing timer here: the dialog must be ended by the frame's close request alone.
    ASSERT_TRUE(StartWithDialogs());
    CReadingConfigDlg* reading = Program().ReadingDialog();
    // Posted, not sent, so that this step returns to the dialog's loop before the close is handled
    // there.
    ActWhen([reading] { return reading->IsOpen() && reading->isVisible(); },
            [this] { PostMessage(FrameHandle(), WM_TRELLAN_CLOSE_CALL, 0, 0); });
    EXPECT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_FALSE(reading->IsOpen());
    EXPECT_EQ(Setting("OSTRAND", "AutoCloseCfg"), "FALSE") << "as Escape leaves it";
}

TEST_F(OperatorDialogsInManager, AFeederAndAMarkerOfElevenTraysEachShowTwenty) {
    InstallWith("ExtraFeeder=HCF\nNumberOfTray=11\n");
    ASSERT_TRUE(StartAndCloseReading());
    const TrayConfigLogic& trays = Program().Dialogs()->Trays().logic();
    // Of 22 trays, 20 are listed: the feeder's eleven fill rows 0 to 10, and the marker's first
    // nine take rows 11 to 19. Row 11 below is therefore the first one of the marker.
    EXPECT_EQ(trays.rows().size(), 20u);
    EXPECT_EQ(trays.traysRead(), 20);
    ASSERT_TRUE(trays.RecordForModify(1));
    EXPECT_EQ(trays.RecordForModify(0)->moduleKind, 57u) << "the feeder comes first";
    EXPECT_EQ(trays.RecordForModify(0)->trayType, 0u);
    EXPECT_EQ(trays.RecordForModify(1)->trayType, 1u);
    EXPECT_EQ(trays.RecordForModify(11)->trayType, 2u) << "a tray of the marker";
}

TEST_F(OperatorDialogsInManager, ThirtyTraysOnOneModuleEndAfterTheTrayTimeOut) {
    InstallWith("NumberOfTray=30\n");
    // Returns true only once the read is marked done, so a read that waited forever for the trays
    // beyond the twentieth would fail here.
    ASSERT_TRUE(StartAndCloseReading());
    const TrayConfigLogic& trays = Program().Dialogs()->Trays().logic();
    EXPECT_EQ(trays.rows().size(), 20u);
    EXPECT_TRUE(trays.readDone());
}

}  // namespace
}  // namespace trellan
