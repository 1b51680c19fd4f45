// The Status dialog: registrations, the status list's "same" rule and refills, the job texts,
// the scanner notice and the fault lines, on the recording calls; the widget offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <functional>

#include <Ambrel32.h>

#include "DialogRecords.h"
#include "JobStatusBar.h"
#include "ListControls.h"
#include "QzMsgFixture.h"
#include "RecordingDialogCalls.h"
#include "StatusDlg.h"
#include "StatusLogic.h"
#include "JobQueueDlg.h"
#include "JobQueueLogic.h"
#include "JobStatusBarLogic.h"

#include <platform/MessageBox.h>

namespace trellan {
namespace {

using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;
using S = StatusLogic;

// Drives the Status dialog in two ways: most tests send encoded records to a bare window that
// forwards them to StatusLogic and then read its view, while two build real widgets and use the
// mouse, the keyboard and commands. Both kinds share the recording calls and an owner window that
// collects what it is told. Tests take the recorded lines after a step to separate its calls from
// earlier ones. The last test feeds record-less messages to the status bar and job queue logic
// too. StatusText gives the expected list line by formatting the nine status words with the
// library's own function.
std::string StatusText(StatusWords w) {
    int32_t id[9];
    for (int i = 0; i < 9; ++i) id[i] = static_cast<int32_t>(w[i]);
    char text[AMBREL_TEXT_SIZE];
    StatusCodeToString(id, text, sizeof text);
    return text;
}

// Opens the logic on window_ before each test and drops the calls this makes, so a test's first
// Take holds what the test itself caused.
class StatusDialog : public test::QzMsgSuite {
protected:
    StatusDialog() {
        calls_.owns = {window_.handle()};
        logic_.Open(window_.handle(), owner_.handle());
        calls_.Take();
    }
    // coded stays alive until SendMessage returns, and SendMessage returns after the window has
    // handled the message, so the record is valid throughout. A failed ASSERT leaves just this
    // helper; the calling test continues.
    template <class T>
    void Deliver(UINT message, XdrCoder coder, const T& value) {
        test::Coded<T> coded(coder, value);
        ASSERT_TRUE(coded.ok());
        SendMessage(window_.handle(), message, 0, coded.l());
    }
    // A flag of 1 declares the status and other values clear it. The module matters for kinds that
    // keep it in word 1, such as 4 and 7.
    void Status(std::uint32_t kind, std::array<std::uint32_t, 3> n, std::uint32_t flag, orvelxdr::ModuleId m = {}) {
        Deliver(S::kStatusEvent, orvelxdr::XdrStatusChngNotifyParams, test::StatusChange(kind, n, flag, m));
    }

    // The order of these members matters: logic_ is built with a reference to calls_, and window_
    // forwards to logic_. Being last, window_ is destroyed first, so it cannot forward to logic
    // that is already gone.
    test::RecordingDialogCalls calls_;
    test::TargetWindow owner_;
    S logic_{calls_};
    testing_platform::FnWindow window_{
        [this](UINT m, WPARAM w, LPARAM l) -> LRESULT { return logic_.OnMessage(m, w, l) ? 1 : 0; }};
};

// Uses a second logic object on the same window, since the fixture has already discarded the
// opening calls of its own.
TEST_F(StatusDialog, RegistersAsksForTheStatusesAndWithdrawsOnClose) {
    S status(calls_);
    status.Open(window_.handle(), owner_.handle());
    // Five registrations and one request for the list. Event 1125 carries two job attributes, 13
    // and 192, and is therefore registered twice.
    EXPECT_EQ(calls_.Take(), (Calls{"RegisterForEvent own 1124 27", "RegisterForEvent own 1127 1",
                                    "RegisterForAllJobsAttributeChanged own 1125 13",
                                    "RegisterForAllJobsAttributeChanged own 1125 192",
                                    "RegisterForServiceEvent own 1136 20", "SMListStatuses own 1129 10"}));
    EXPECT_EQ(status.view().statusLines, (Lines{"<None>"}));
    EXPECT_FALSE(status.view().faultsShown);
    status.Close();
    // The second Close must do nothing: the list below has each withdrawal once, and the owner
    // receives a single message.
    status.Close();
    EXPECT_EQ(calls_.Take(),
              (Calls{"UnRegisterForEvent own 1124 27", "UnRegisterForEvent own 1127 1", "UnregisterForEventV1 own 1125",
                     "UnregisterForAllJobsAttributeChanged own 1125 13",
                     "UnregisterForAllJobsAttributeChanged own 1125 192", "UnregisterForServiceEvent own 1136 20"}));
    test::Pump();
    EXPECT_EQ(owner_.received, (std::vector<test::TargetWindow::Message>{{1228, 0, 0}})) << "told once";
}

// Kinds 1 and 6, 4 and 7, and 5 and 8 form families. Depending on the family, the comparison
// covers words 1 to 3 or words 2 to 4, and the word left out may differ.
TEST(StatusWordsRule, SameStatusByFamilyAndFaultNumbers) {
    const auto W = [](std::uint32_t kind, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4) {
        // Words 5 to 7 are 0 and the last is 1 in both statuses, so a row's result depends on its
        // kind and the four given words.
        return StatusWords{kind, w1, w2, w3, w4, 0, 0, 0, 1};
    };
    const struct {
        StatusWords a, b;
        bool same;
    } rows[] = {
        {W(4, 9, 1, 2, 3), W(7, 8, 1, 2, 3), true},  // one family, w2-w4 equal, w1 differs
        {W(1, 1, 2, 3, 9), W(6, 1, 2, 3, 8), true},  // w1-w3
        {W(1, 1, 2, 3, 0), W(6, 1, 2, 4, 0), false},
        {W(2, 1, 2, 3, 4), W(2, 9, 2, 3, 4), true},
        {W(3, 1, 2, 3, 0), W(5, 1, 2, 3, 0), false},  // other families
        {W(5, 1, 2, 3, 0), W(8, 1, 2, 3, 0), true},
        {W(9, 1, 2, 3, 0), W(9, 1, 2, 3, 0), false},  // outside 1 to 8: never the same
        {W(0, 1, 2, 3, 0), W(0, 1, 2, 3, 0), false},
    };
    for (const auto& row : rows) EXPECT_EQ(SameStatus(row.a, row.b), row.same) << row.a[0] << " " << row.b[0];
}

TEST_F(StatusDialog, DeclaredStatusesAreListedOnceAndClearingRemovesThem) {
    Status(4, {1, 2, 3}, 1, {5, 6});
    // Kinds 4 and 7 are one family that ignores word 1, where the module is kept. Module {7, 8}
    // instead of {5, 6} therefore does not make a new status, and the third call is a plain
    // duplicate.
    Status(7, {1, 2, 3}, 1, {7, 8});
    Status(4, {1, 2, 3}, 1, {5, 6});
    ASSERT_EQ(logic_.statuses().size(), 1u) << "kind 7 with the same numbers is the same status";
    EXPECT_EQ(logic_.statuses()[0][7], 1u) << "the ordering word is set to 1";
    // The first declaration stays as it was: the low half holds 5 and the high half 6, giving
    // 393221. Had the kind 7 status replaced it, the halves would be 7 and 8.
    EXPECT_EQ(logic_.statuses()[0][1], 5u | (6u << 16));
    EXPECT_EQ(logic_.view().statusLines, (Lines{StatusText(logic_.statuses()[0])}));
    Status(1, {9, 9, 9}, 1);
    EXPECT_EQ(logic_.view().statusLines.size(), 2u);
    // Clearing finds its status by the same rule as declaring, so kind 7 with module {7, 8}
    // removes what was stored as kind 4 with module {5, 6}.
    Status(7, {1, 2, 3}, 0, {7, 8});
    ASSERT_EQ(logic_.statuses().size(), 1u) << "either kind's clearing removes it";
    EXPECT_EQ(logic_.statuses()[0][0], 1u);
    Status(1, {9, 9, 9}, 2);
    EXPECT_EQ(logic_.view().statusLines, (Lines{"<None>"})) << "anything but 1 clears";
}

TEST_F(StatusDialog, AListAnswerUpdatesWithEachStatusThenRefillsOnce) {
    std::vector<orvelxdr::StatusEntry> entries;
    // i % 3 runs 0, 1, 2, 0, 1, so five entries declare three different statuses. The sixth clears
    // the one starting with 0, which leaves those starting with 1 and 2.
    for (std::uint32_t i = 0; i < 5; ++i) entries.push_back(test::StatusChange(1, {i % 3, 1, 1}, 1).statusEntry);
    entries.push_back(test::StatusChange(1, {0, 1, 1}, 0).statusEntry);  // clears the first
    orvelxdr::StatusList list{static_cast<std::uint32_t>(entries.size()), entries.data()};
    Deliver(S::kStatusList, orvelxdr::XdrStatusList, list);
    ASSERT_EQ(logic_.statuses().size(), 2u);
    EXPECT_EQ(logic_.statuses()[0][1], 1u);
    EXPECT_EQ(logic_.statuses()[1][1], 2u);
    EXPECT_EQ(logic_.view().statusLines, (Lines{StatusText(logic_.statuses()[0]), StatusText(logic_.statuses()[1])}));
    // An answer adds to and clears from what is known and does not replace it, so an empty list
    // leaves both lines standing.
    orvelxdr::StatusList empty{0, nullptr};
    Deliver(S::kStatusList, orvelxdr::XdrStatusList, empty);
    EXPECT_EQ(logic_.view().statusLines.size(), 2u);
}

// The steps build on each other: the completed text persists from one message to the next, so
// their order must be kept.
TEST_F(StatusDialog, JobStateProgressAndScannerTexts) {
    const struct {
        std::uint32_t state;
        const char* text;
    } states[] = {{0, "Job Is PreProcessing"}, {5, "Job Is Faulted"},   {6, "Job Is Interrupted"},
                  {8, "Job State Unknown"},    {13, "Job Is Aborting"}, {7, "Job Has Completed"}};
    for (const auto& s : states) {
        Deliver(S::kJobAttribute, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(13, s.state));
        EXPECT_EQ(logic_.view().systemStatus, s.text) << s.state;
    }
    Deliver(S::kJobAttribute, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(192, 12));
    EXPECT_EQ(logic_.view().completed, "12 of 991");
    // The count has 16 bits here: 70000 - 65536 = 4464. Attribute 78 updates the same text as
    // attribute 192.
    Deliver(S::kJobAttribute, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(78, 70000 & 0xFFFF));
    EXPECT_EQ(logic_.view().completed, "4464 of 991");
    Deliver(S::kJobAttribute, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(13, 3, 9));
    EXPECT_EQ(logic_.view().systemStatus, "Job Is Processing");
    EXPECT_EQ(logic_.view().completed, "") << "state 3 clears it";
    // The largest 32-bit value shows that both numbers are printed unsigned; as signed they would
    // read -1.
    Deliver(S::kJobEvent, orvelxdr::XdrJobNotifyParams, test::JobEvent({1, 1}, 1, 4294967295u, 4294967295u));
    EXPECT_EQ(logic_.view().completed, "4294967295 of 4294967295");
    // Event 28 carries a 3 but must leave the completed text alone, so the previous value is
    // expected again.
    Deliver(S::kJobEvent, orvelxdr::XdrJobNotifyParams, test::JobEvent({1, 1}, 28, 3));
    EXPECT_EQ(logic_.view().completed, "4294967295 of 4294967295");

    // Calibrating needs condition 1 and a detail of {0, 1} or {1, 1}, at whatever position. {0, 2}
    // has the wrong second number and {2, 1} the wrong first, so the third row fails although its
    // condition is 1.
    const struct {
        std::uint32_t condition;
        std::vector<test::DetailEntry> details;
        bool calibrating;
    } scanner[] = {
        {1, {{2, 1}, {0, 1}}, true}, {1, {{1, 1}}, true}, {1, {{0, 2}, {2, 1}}, false},
        {0, {{0, 1}}, false},        {1, {}, false},
    };
    for (const auto& row : scanner) {
        // Puts a known text in place before each row. Without it, a row that should change nothing
        // would still show the calibrating text of the row before.
        Deliver(S::kJobAttribute, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(13, 1));
        test::ServiceState s(row.condition, 0, row.details);
        Deliver(S::kScannerEvent, orvelxdr::XdrBJSStateChangedReport, s.record);
        EXPECT_EQ(logic_.view().systemStatus, row.calibrating ? "Scanner Is Calibrating" : "Job Is Pending")
            << row.condition << " " << row.details.size();
    }
}

TEST_F(StatusDialog, FaultLinesAfterEachToggle) {
    EXPECT_STREQ(logic_.FaultsItemText(), "Show Faults");
    logic_.OnCommand(S::kCmdFaults);
    EXPECT_TRUE(logic_.view().faultsShown);
    EXPECT_STREQ(logic_.FaultsItemText(), "Hide Faults");
    EXPECT_EQ(calls_.Take(), (Calls{"ReadShutdownFaults own 1128"}));
    // The first fault has a code of three zeros and gets no line, so four faults yield three
    // lines. {0, 100, 0} is kept, as one nonzero part is enough.
    std::vector<orvelxdr::DiagSDFaultSeq_Item> faults = {
        {{0, 0, 0}, 5, 6}, {{5, 123, 2}, 100, 1000}, {{0, 100, 0}, 1900, 1095}, {{19, 119, 0}, 4294967295u, 7}};
    const orvelxdr::DiagSDFaultSeq seq{static_cast<std::uint32_t>(faults.size()), faults.data()};
    // The code is padded to two, three and two digits, and the time is seconds since 1970 in UTC:
    // 1900 s is 31 min 40 s. 4294967295 falls in 2106 because it is read as unsigned. The last
    // number follows a tab.
    const Lines expected{"(05-123-02) Jan  1 00:01:40 1970\t1000", "(00-100-00) Jan  1 00:31:40 1970\t1095",
                         "(19-119-00) Feb  7 06:28:15 2106\t7"};
    Deliver(S::kFaults, orvelxdr::XdrDiagSDFaultSeq, seq);
    EXPECT_EQ(logic_.view().faultLines, expected);
    logic_.OnCommand(S::kCmdFaults);
    // The same answer a second time must replace the lines, not append to them: three are
    // expected, not six.
    Deliver(S::kFaults, orvelxdr::XdrDiagSDFaultSeq, seq);
    EXPECT_FALSE(logic_.view().faultsShown);
    EXPECT_EQ(logic_.view().faultLines, expected) << "each fault once";
    logic_.OnCommand(S::kCmdClose);
    EXPECT_TRUE(logic_.view().destroyed);
}

using test::Child;

// The dialog deletes itself, so the test holds it in a QPointer, which turns null at that moment
// and lets the end be checked.
TEST_F(StatusDialog, WidgetShowsItsControlsAndGoesWithItsRegistrations) {
    QPointer<CStatusDlg> dlg = new CStatusDlg(calls_, owner_.handle());
    // The handles exist only after construction, yet this is early enough, since the lines are
    // formatted by the Take that follows.
    calls_.owns = {dlg->Handle(), dlg->bar()->Handle()};
    const Calls opened = calls_.Take();
    EXPECT_EQ(opened.size(), 13u) << "six of the dialog, seven of its bar";
    EXPECT_EQ(dlg->objectName(), "104");
    EXPECT_EQ(dlg->windowTitle(), "Status");
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    dlg->show();
    for (int id : {1017, 1018, 1022})
        EXPECT_TRUE(Child<QWidget>(*dlg, id) && Child<QWidget>(*dlg, id)->isVisible()) << id;
    // isVisible is true only when the parent is shown as well, so this check means something only
    // after show().
    EXPECT_FALSE(Child<QWidget>(*dlg, 1020)->isVisible()) << "the fault part starts hidden";
    EXPECT_EQ(Child<CHorzScrollListBox>(*dlg, 1018)->Lines(), (Lines{"<None>"}));
    const int hiddenHeight = dlg->height();

    std::vector<std::string> items;
    PopupRunner previous = SetPopupRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        items.clear();
        for (QAction* a : menu.actions())
            items.push_back(a->objectName().toStdString() + " " + a->text().toStdString());
        return menu.findChild<QAction*>("1131");
    });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(dlg->mapToGlobal(QPoint(5, 5))), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(dlg, &press);
    EXPECT_EQ(items, (Lines{"1130 Close", "1131 Show Faults", "1132 Help"}));
    EXPECT_TRUE(Child<QWidget>(*dlg, 1020)->isVisible());
    EXPECT_GT(dlg->height(), hiddenHeight) << "the bottom edge moves down";
    // The items are noted before the choice takes effect, so this second press shows the name left
    // by the first toggle, "Hide Faults".
    QApplication::sendEvent(dlg, &press);
    EXPECT_EQ(items[1], "1131 Hide Faults");
    // The runner refers to the local items, so the former one must be back before this test
    // returns.
    SetPopupRunner(std::move(previous));
    // Two toggles give two requests: the faults are read when the part is hidden as well as when
    // it is shown.
    EXPECT_EQ(calls_.Take(), (Calls{"ReadShutdownFaults own 1128", "ReadShutdownFaults own 1128"}));

    test::Coded<orvelxdr::JobAttChngNotifyParams> c(orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(192, 12));
    SendMessage(dlg->Handle(), S::kJobAttribute, 0, c.l());
    EXPECT_EQ(Child<QLineEdit>(*dlg, 1022)->text(), "12 of 991");

    dlg->OnCommand(S::kCmdClose);
    const Calls closed = calls_.Take();
    EXPECT_EQ(closed.size(), 14u) << "six of the dialog, eight of its bar";
    // Deferred deletion waits for a running event loop, which the test does not have, so the
    // pending deletes are carried out explicitly. The withdrawals were taken before this, right
    // after the command.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    test::Pump();
    EXPECT_EQ(owner_.received.size(), 1u);
}

// Escape ends the Status and Job Queue dialogs as their Close and Cancel do: the window goes, its
// registrations are withdrawn and the owner is told, so the frame opens a new one next time.
TEST_F(StatusDialog, EscapeEndsTheStatusAndJobQueueDialogsAsTheirOwnCloseDoes) {
    // Each row brings its own way to get the handle, because Handle belongs to the two dialog
    // classes and not to QDialog.
    struct Row {
        const char* what;
        std::function<QDialog*()> make;
        std::function<HWND(QDialog*)> handle;
    } rows[] = {
        {"Status", [&] { return new CStatusDlg(calls_, owner_.handle()); },
         [](QDialog* d) { return static_cast<CStatusDlg*>(d)->Handle(); }},
        {"Job Queue", [&] { return new CJobQueueDlg(calls_, owner_.handle()); },
         [](QDialog* d) { return static_cast<CJobQueueDlg*>(d)->Handle(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both rows share one owner, so the message from the first dialog has to go before the
        // second is counted.
        owner_.received.clear();
        QPointer<QDialog> dlg = row.make();
        calls_.owns = {row.handle(dlg)};
        dlg->show();
        // Drops the opening calls, so that the lines read after Escape come from closing alone.
        calls_.Take();
        QTest::keyClick(dlg.data(), Qt::Key_Escape);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dlg.isNull()) << "destroyed, not only hidden";
        bool withdrawn = false;
        // rfind with position 0 tests for a prefix. One matching line is enough here; the full
        // list of withdrawals is compared in the test of Close.
        for (const std::string& c : calls_.Take()) withdrawn |= c.rfind("UnRegister", 0) == 0;
        EXPECT_TRUE(withdrawn);
        test::Pump();
        EXPECT_EQ(owner_.received.size(), 1u) << "the owner learns of its end";
    }
}

}  // namespace
}  // namespace trellan

namespace trellan {
namespace {

// A message that should carry a record but carries none changes nothing in any of the machine
// dialogs; answers without a record count as failed.
TEST_F(StatusDialog, MessagesWithoutTheirRecordChangeNothing) {
    // An lParam of 0 means no record. The six messages go through the same path as valid ones, and
    // the view must still be as Open left it.
    for (UINT m : {S::kStatusEvent, S::kStatusList, S::kJobAttribute, S::kJobEvent, S::kScannerEvent, S::kFaults})
        SendMessage(window_.handle(), m, 0, 0);
    EXPECT_EQ(logic_.view().statusLines, (Lines{"<None>"}));
    EXPECT_EQ(logic_.view().systemStatus, "");
    EXPECT_TRUE(logic_.view().faultLines.empty());

    JobStatusBarLogic bar(calls_);
    // bar is declared before the window that refers to it, so the window goes first at the end of
    // the test. The queue and its window below follow the same order.
    testing_platform::FnWindow w([&](UINT m, WPARAM wp, LPARAM l) -> LRESULT { return bar.OnMessage(m, wp, l); });
    bar.Initialize(w.handle(), 0);
    for (UINT m : {JobStatusBarLogic::kFaultEvent, JobStatusBarLogic::kJobAttribute, JobStatusBarLogic::kJobEvent,
                   JobStatusBarLogic::kServiceEvent, JobStatusBarLogic::kNoticeEvent, JobStatusBarLogic::kModeNotice})
        SendMessage(w.handle(), m, 0, 0);
    EXPECT_EQ(bar.view().panes, (std::array<std::string, 4>{}));

    // Must exist before the queue gets its messages, so that a box is recorded and can be counted.
    platform::RecordingMessageBoxes boxes;
    JobQueueLogic queue(calls_);
    testing_platform::FnWindow q([&](UINT m, WPARAM wp, LPARAM l) -> LRESULT { return queue.OnMessage(m, wp, l); });
    queue.Open(q.handle(), 0);
    // A job list without a record adds no line and raises no box; the single box counted below
    // comes from the command answer.
    SendMessage(q.handle(), JobQueueLogic::kJobList, 53, 0);
    EXPECT_TRUE(queue.view().lines.empty());
    SendMessage(q.handle(), JobQueueLogic::kCommandAnswer, 0, 0);
    test::Pump();
    // ASSERT and not EXPECT, because the next line reads the first box and must not run on an
    // empty list.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Job Command Failed");
}

}  // namespace
}  // namespace trellan
