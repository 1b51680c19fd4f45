// The job status bar: its registrations, pane 0's composition, progress, LEDs, notices and the
// mode change, on a real window with the recording calls and the virtual clock; the widget's
// LEDs by pixel and its menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <platform/Clock.h>
#include <platform/MessageBox.h>

#include "DialogHelp.h"
#include "DialogRecords.h"
#include "JobStatusBar.h"
#include "JobStatusBarLogic.h"
#include "ListControls.h"
#include "QzMsgFixture.h"
#include "RecordingDialogCalls.h"

namespace trellan {
namespace {

using Calls = std::vector<std::string>;
using L = JobStatusBarLogic;

// Each message sent to window_ reaches logic_.OnMessage before SendMessage returns, so a test can
// read the view straight after a send. Library calls go to calls_, message boxes to boxes_, and
// time moves only when the virtual clock is advanced. A box the bar posts appears only after
// test::Pump.
class JobStatusBar : public test::QzMsgSuite {
protected:
    JobStatusBar() {
        // Calls on this handle are recorded as "own", which lets the expected strings stay fixed
        // although the handle changes from run to run.
        calls_.owns = {window_.handle()};
        logic_.Initialize(window_.handle(), owner_.handle());
        // Take returns the recorded calls and empties the record, so the registrations made by
        // Initialize do not show up in a test's first expectation.
        calls_.Take();
    }
    // The lParam comes first because the notices carry their payload there; SendMessage itself
    // takes the wParam before it.
    void Send(UINT message, LPARAM l, WPARAM w = 0) { SendMessage(window_.handle(), message, w, l); }
    template <class T>
    void Deliver(UINT message, XdrCoder coder, const T& value) {
        // The encoded form lives in this local object. That is long enough because the send is
        // synchronous and the handler is done with the buffer before it goes out of scope.
        test::Coded<T> coded(coder, value);
        // A failed ASSERT leaves only this helper: the message is not sent and the calling test
        // carries on to its own expectations.
        ASSERT_TRUE(coded.ok());
        Send(message, coded.l());
    }
    void State(std::uint32_t state, std::uint32_t sub = 0) {
        Deliver(L::kJobAttribute, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(13, state, sub));
    }
    void Service(std::uint32_t condition, std::uint32_t run) {
        test::ServiceState s(condition, run);
        Deliver(L::kServiceEvent, orvelxdr::XdrBJSStateChangedReport, s.record);
    }
    void Answer(UINT message, std::uint32_t first) {
        // The answers travel as a plain pointer to the struct, not in encoded form as the notices
        // do, so these messages must not go through Deliver.
        orvelxdr::DiagRequestStatus r{first, 0};
        Send(message, reinterpret_cast<LPARAM>(&r));
    }
    void ModeNotice(std::uint32_t state, std::uint32_t error) {
        Deliver(L::kModeNotice, orvelxdr::XdrSystemModeChangedParams, orvelxdr::SystemModeChangedParams{state, error});
    }
    void Advance(std::uint64_t ms) {
        // Moving the clock makes timers due; the pump that follows lets their work and any posted
        // boxes run before the caller looks at the results.
        clock_.Advance(ms);
        test::Pump();
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const auto& b : boxes_.Boxes()) out.push_back(b.text);
        return out;
    }

    // The order of the members matters. The clock is in place before logic_ is built, calls_
    // exists before logic_ takes a reference to it, and window_ comes last, so it is destroyed
    // first and cannot forward a message to a destroyed logic_.
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    platform::RecordingMessageBoxes boxes_;
    test::RecordingDialogCalls calls_;
    test::TargetWindow owner_;
    L logic_{calls_};
    testing_platform::FnWindow window_{
        [this](UINT m, WPARAM w, LPARAM l) -> LRESULT { return logic_.OnMessage(m, w, l) ? 1 : 0; }};
};

TEST_F(JobStatusBar, RegistersOnItsWindowAndWithdrawsOnce) {
    // A separate bar on its own window is used because the fixture's constructor has already
    // initialized logic_ and thrown away its registrations.
    L bar(calls_);
    testing_platform::FnWindow w([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    // The recorder now has to treat this window as "own" instead of the fixture's; it is set
    // before Initialize so that the registrations are recorded under that name.
    calls_.owns = {w.handle()};
    bar.Initialize(w.handle(), 0);
    // The lists are compared element by element, so the order of the registrations is checked as
    // well as their numbers. The same holds for the withdrawals below.
    EXPECT_EQ(calls_.Take(),
              (Calls{"RegisterForNotify own 1230 22", "RegisterForEvent own 1224 27", "RegisterForEvent own 1244 28",
                     "RegisterForEvent own 1227 1", "RegisterForAllJobsAttributeChanged own 1225 13",
                     "RegisterForAllJobsAttributeChanged own 1225 192", "RegisterForServiceEvent own 1228 4"}));
    EXPECT_EQ(bar.caption(), "Bar caption");
    EXPECT_EQ(bar.menuTexts()[0], "Menu Status");
    EXPECT_EQ(bar.menuTexts()[5], "Menu About");
    // Initialize alone writes no pane text; even "Ready" needs a first message, as the first row
    // of the next test shows.
    EXPECT_EQ(bar.view().panes, (std::array<std::string, 4>{}));
    bar.Unregister();
    // The second call must add nothing: the list below holds each withdrawal once, and one repeat
    // would make the comparison fail.
    bar.Unregister();
    EXPECT_EQ(calls_.Take(),
              (Calls{"UnRegisterForNotify own 1230 22", "UnRegisterForEvent own 1224 27",
                     "UnRegisterForEvent own 1244 28", "UnRegisterForEvent own 1227 1", "UnregisterForEventV1 own 1225",
                     "UnregisterForAllJobsAttributeChanged own 1225 13",
                     "UnregisterForAllJobsAttributeChanged own 1225 192", "UnregisterForServiceEvent own 1228 4"}));
    EXPECT_TRUE(bar.closed());
}

TEST_F(JobStatusBar, PaneZeroComposesJobStateSubStateConditionAndRunState) {
    // Conditions 1 and 2 read "IOT Fault" even over a running or completed job. Under condition 4,
    // run state 2 replaces the job's text, but a completed job keeps "Job Completed" at run state
    // 3. Under condition 3 the run state is not used: {3, 9, 3, 2} still reads "Generating Image".
    // The JS texts cannot be computed from the state: 5 gives JS6, while 6 gives JS5.
    const struct {
        int state;  // -1: no job event yet
        std::uint32_t sub, condition, run;
        const char* text;
    } rows[] = {
        {-1, 0, 0, 0, "Ready"},
        {-1, 0, 1, 0, "IOT Fault"},
        {-1, 0, 4, 3, "IOT Stopped"},
        {-1, 0, 4, 2, "IOT Stopping"},
        {0, 0, 4, 0, "Job Is PreProcessing"},
        {3, 9, 0, 0, "Generating Image"},
        {3, 9, 1, 0, "IOT Fault"},
        {3, 0, 4, 0, "Scanning"},
        {3, 3, 4, 0, "Waiting for IOT to Start"},
        {3, 12, 4, 0, "Performing Pre Scan"},
        {3, 5, 4, 0, "Job Is Processing"},
        {3, 9, 4, 2, "IOT Stopping"},
        {3, 9, 3, 2, "Generating Image"},
        {7, 0, 4, 3, "Job Completed"},
        {7, 0, 2, 3, "IOT Fault"},
        {5, 0, 4, 0, "JS6"},
        {6, 0, 4, 0, "JS5"},
        {9, 0, 4, 0, "JS8"},
        {13, 0, 4, 0, "JS12"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // A fresh bar for each row keeps the job state and condition of one row from leaking into
        // the next. It is declared before its window because the window's handler refers to it.
        L bar(calls_);
        testing_platform::FnWindow w([&](UINT m, WPARAM wp, LPARAM l) -> LRESULT { return bar.OnMessage(m, wp, l); });
        bar.Initialize(w.handle(), 0);
        const auto service = [&] {
            test::ServiceState s(row.condition, row.run);
            test::Coded<orvelxdr::BJSStateChangedReport> c(orvelxdr::XdrBJSStateChangedReport, s.record);
            SendMessage(w.handle(), L::kServiceEvent, 0, c.l());
        };
        // The service state first: a job state arriving while the condition is still 0 reads "Ready"
        // and keeps it.
        service();
        // A negative state skips the job message altogether, which differs from sending state 0:
        // under condition 4, state 0 reads "Job Is PreProcessing".
        if (row.state >= 0) {
            test::Coded<orvelxdr::JobAttChngNotifyParams> c(orvelxdr::XdrJobAttChngNotifyParams,
                                                            test::JobAttribute(13, row.state, row.sub));
            SendMessage(w.handle(), L::kJobAttribute, 0, c.l());
        }
        EXPECT_EQ(bar.view().panes[0], row.text);
    }
}

TEST_F(JobStatusBar, ProgressPaneFromCountsAndJobEvents) {
    // The count is cut to 16 bits before it is shown: 70000 - 65536 = 4464.
    Deliver(L::kJobAttribute, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(192, 70000, 5));
    EXPECT_EQ(logic_.view().panes[1], "4464 copies of 991");
    // Attribute 78 updates the same pane as 192, so the later of the two messages wins.
    Deliver(L::kJobAttribute, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(78, 12));
    EXPECT_EQ(logic_.view().panes[1], "12 copies of 991");
    State(3, 0);
    EXPECT_EQ(logic_.view().panes[1], "") << "a processing job clears the count";
    Deliver(L::kJobEvent, orvelxdr::XdrJobNotifyParams, test::JobEvent({1, 7}, 1, 3, 10));
    EXPECT_EQ(logic_.view().panes[1], "3 of 10");
    // Kind 28 arrives with the value 4; had it been taken for progress, the pane would no longer
    // read "3 of 10".
    Deliver(L::kJobEvent, orvelxdr::XdrJobNotifyParams, test::JobEvent({1, 7}, 28, 4));
    EXPECT_EQ(logic_.view().panes[1], "3 of 10") << "other kinds change nothing";
}

TEST_F(JobStatusBar, LinkNoticesToggleTheLedsUntilClosed) {
    // The rows run against one bar, so each starts from the colours the previous one left. Value 4
    // expects the same pair as value 3 before it.
    const struct {
        LPARAM value;
        COLORREF pane2, pane3;
    } rows[] = {
        {0, L::kGreen, L::kGreen}, {1, L::kGreen, L::kRed}, {2, L::kRed, L::kRed},
        {3, L::kRed, L::kGreen},   {4, L::kRed, L::kGreen},
    };
    for (const auto& row : rows) {
        Send(L::kLinkNotice, row.value);
        EXPECT_EQ(logic_.view().colours[2], row.pane2) << row.value;
        EXPECT_EQ(logic_.view().colours[3], row.pane3) << row.value;
    }
    // A right-click swaps both LEDs at once: the last row left kRed and kGreen, so kGreen and kRed
    // must follow.
    logic_.OnRightClick();
    EXPECT_EQ(logic_.view().colours[2], L::kGreen);
    EXPECT_EQ(logic_.view().colours[3], L::kRed);
    logic_.Unregister();
    Send(L::kLinkNotice, 0);
    // On an open bar, notice 0 would set pane 2 to kGreen and this click would turn it to kRed.
    // Finding kGreen shows that the click had no effect after Unregister.
    logic_.OnRightClick();
    EXPECT_EQ(logic_.view().colours[2], L::kGreen) << "a late notice changes nothing";
}

TEST_F(JobStatusBar, FaultAndNoticeEventsPostTheirBoxes) {
    // A fault box needs kind 1, 4 or 5, a set flag and a known number in n[1]. Kind 2, flag 0 and
    // number 505 each give no box. The entry {9, 580, 0} asks the retry question instead of
    // showing a fault text.
    const struct {
        std::uint32_t kind;
        std::array<std::uint32_t, 3> n;
        std::uint32_t flag;
        std::vector<std::string> texts;
    } rows[] = {
        {1, {22, 504, 4}, 1, {"Fault 504"}},
        {5, {22, 511, 4}, 1, {"Fault 511"}},
        {4, {22, 504, 4}, 1, {"Fault 504"}},
        {1, {22, 504, 4}, 0, {}},
        {2, {22, 504, 4}, 1, {}},
        {1, {22, 505, 4}, 1, {}},
        {1, {9, 580, 0}, 1, {"Retry question"}},
    };
    for (const auto& row : rows) {
        // A recorder for each row starts with no boxes and its own answer, so an IDNO that a row
        // does not use cannot be taken by the next row.
        platform::RecordingMessageBoxes boxes;
        boxes.Answer(IDNO);
        Deliver(L::kFaultEvent, orvelxdr::XdrStatusChngNotifyParams,
                test::StatusChange(row.kind, row.n, row.flag, {3, 4}));
        EXPECT_TRUE(boxes.Boxes().empty()) << "boxes wait for the event to return";
        test::Pump();
        std::vector<std::string> texts;
        for (const auto& b : boxes.Boxes()) {
            texts.push_back(b.text);
            EXPECT_EQ(b.caption, "Bar caption");
            // The boxes belong to the window given as second argument of Initialize, not to the
            // bar's own window.
            EXPECT_EQ(b.owner, owner_.handle());
            EXPECT_EQ(b.type & MB_ICONMASK, MB_ICONHAND);
        }
        EXPECT_EQ(texts, row.texts) << row.kind << " " << row.n[1];
    }
    // Yes to the retry question would have recorded a PeRetry call, so an empty record covers the
    // retry row as well as the plain fault rows.
    EXPECT_EQ(calls_.Take(), Calls{}) << "retry answered No";

    const struct {
        orvelxdr::JobId job;
        std::uint32_t kind, value;
        bool box;
    } notices[] = {{{28, 0}, 28, 25, false}, {{1, 2}, 28, 3, true}, {{1, 2}, 1, 3, false}};
    // Kind 28 alone does not bring up a box: the first row has that kind and stays silent. The
    // last row has the job and value of the second but kind 1, and stays silent too.
    for (const auto& n : notices) {
        platform::RecordingMessageBoxes boxes;
        Deliver(L::kNoticeEvent, orvelxdr::XdrJobNotifyParams, test::JobEvent(n.job, n.kind, n.value));
        test::Pump();
        EXPECT_EQ(boxes.Boxes().size(), n.box ? 1u : 0u) << n.value;
        if (n.box) {
            EXPECT_EQ(boxes.Boxes()[0].text, "Notice 28");
        }
    }
}

TEST_F(JobStatusBar, RetryQuestionIsNeverAskedTwiceAtOnce) {
    // If the guard failed, the nested message below would raise this to 2; the check on asked == 1
    // also keeps such a failure from recursing without end.
    int asked = 0;
    L* bar = &logic_;
    platform::MessageBoxHandler previous =
        platform::SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
            ++asked;
            // A second question while this one is open.
            if (asked == 1) bar->OnMessage(L::kRetryQuestion, 0, 0);
            // The nested message has already returned here, so this also checks that dropping it
            // did not clear the open mark of the question still on screen.
            EXPECT_TRUE(L::RetryQuestionOpen()) << text;
            return IDYES;
        });
    logic_.OnMessage(L::kRetryQuestion, 0, 0);
    // The handler captures locals of this test, so the previous one must be back before they go
    // out of scope.
    platform::SetMessageBoxHandler(std::move(previous));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(L::RetryQuestionOpen());
    EXPECT_EQ(calls_.Take(), (Calls{"PeRetry"}));
}

TEST_F(JobStatusBar, ModeChangeFromTheMenu) {
    // The registration for the mode notice comes before the request, so that a notice following
    // the request at once already finds its receiver.
    const Calls start{"RegisterForNotify own 1247 33", "ChangeSystemMode own 1246 18 0"};
    // Answered 0: the system operation at once, the mode registration gone; a later mode notice
    // sends nothing.
    boxes_.Answer(IDYES);
    logic_.OnCommand(L::kCmdModeChange);
    EXPECT_EQ(calls_.Take(), start);
    Answer(L::kModeAnswer, 0);
    EXPECT_EQ(calls_.Take(), (Calls{"UnRegisterForNotify own 1247 33", "SMInitiateSysOperation own 1245 1"}));
    // With the registration withdrawn the change is over, so neither state may start a second
    // operation or another mode request.
    ModeNotice(1, 0);
    ModeNotice(0, 0);
    EXPECT_EQ(calls_.Take(), Calls{});
    Answer(L::kSysOperationAnswer, 3);
    test::Pump();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Mode question", "Mode question"}));

    // Answered 1: wait for the notice; state 0 with the flag changes to mode 1, state 1 operates.
    boxes_.Answer(IDYES);
    // The remote connection type changes the second argument of ChangeSystemMode from 18 to 34;
    // the rest of the sequence stays the same.
    calls_.libraryConnectionType = kConnectionTypeRemote;
    logic_.OnCommand(L::kCmdModeChange);
    EXPECT_EQ(calls_.Take(), (Calls{"RegisterForNotify own 1247 33", "ChangeSystemMode own 1246 34 0"}));
    Answer(L::kModeAnswer, 1);
    // State 0 does not end the change. The old registration is withdrawn and a new one made before
    // the request for mode 1, so each request is paired with its own registration.
    ModeNotice(0, 0);
    EXPECT_EQ(calls_.Take(), (Calls{"UnRegisterForNotify own 1247 33", "RegisterForNotify own 1247 33",
                                    "ChangeSystemMode own 1246 34 1"}));
    Answer(L::kModeAnswer, 1);
    ModeNotice(1, 0);
    EXPECT_EQ(calls_.Take(), (Calls{"UnRegisterForNotify own 1247 33", "SMInitiateSysOperation own 1245 1"}));
    // The full time limit passes after the notice; a timer still running would bring up the
    // timeout question here.
    Advance(60000);
    EXPECT_EQ(calls_.Take(), Calls{}) << "the timer went with the notice";

    // A notice with an error, and another answer: box 4, nothing sent.
    for (bool viaNotice : {true, false}) {
        platform::RecordingMessageBoxes boxes;
        boxes.Answer(IDYES);
        logic_.OnCommand(L::kCmdModeChange);
        calls_.Take();
        if (viaNotice) {
            Answer(L::kModeAnswer, 1);
            // State 1 would start the operation if the error were 0, as shown above; the error 5
            // takes precedence and leads to the failure box.
            ModeNotice(1, 5);
        } else {
            Answer(L::kModeAnswer, 2);
        }
        test::Pump();
        EXPECT_EQ(calls_.Take(), (Calls{"UnRegisterForNotify own 1247 33"}));
        ASSERT_EQ(boxes.Boxes().size(), 2u);
        // Box 0 is the question from the menu, so the failure text is expected at index 1.
        EXPECT_EQ(boxes.Boxes()[1].text, "Mode failed");
    }

    // No answer within 60 s: the question, Yes operates.
    {
        platform::RecordingMessageBoxes boxes;
        // Two answers are queued because two questions come up: the first Yes starts the mode
        // change, the second answers the timeout question.
        boxes.Answer(IDYES);
        boxes.Answer(IDYES);
        logic_.OnCommand(L::kCmdModeChange);
        Answer(L::kModeAnswer, 1);
        calls_.Take();
        // One millisecond short of the limit nothing may happen; the next step makes exactly 60000
        // ms and fires the timer.
        Advance(59999);
        EXPECT_EQ(calls_.Take(), Calls{});
        Advance(1);
        EXPECT_EQ(calls_.Take(), (Calls{"UnRegisterForNotify own 1247 33", "SMInitiateSysOperation own 1245 1"}));
        EXPECT_EQ(boxes.Boxes().back().text, "Mode timed out");
    }

    // No at the question: nothing; a mode change running when the bar closes is withdrawn.
    boxes_.Answer(IDNO);
    logic_.OnCommand(L::kCmdModeChange);
    EXPECT_EQ(calls_.Take(), Calls{});
    boxes_.Answer(IDYES);
    logic_.OnCommand(L::kCmdModeChange);
    Answer(L::kModeAnswer, 1);
    calls_.Take();
    logic_.Unregister();
    const Calls afterClose = calls_.Take();
    // Unregister also withdraws the bar's ordinary registrations, so only the last entry is
    // compared: the pending mode change is given up after them.
    EXPECT_EQ(afterClose.back(), "UnRegisterForNotify own 1247 33");
    // After closing, neither the expired time nor a late notice may start the operation.
    Advance(60000);
    ModeNotice(1, 0);
    EXPECT_EQ(calls_.Take(), Calls{});
}

TEST_F(JobStatusBar, MenuCommands) {
    std::vector<std::pair<std::string, int>> help;
    // The opener is replaced so that the help command records the file and topic number instead of
    // opening a help window.
    HelpOpener previous = SetHelpOpener([&](const std::string& f, int c) { help.emplace_back(f, c); });
    Set("HELP", "HELPFILE", "trellan.chm");
    // The answers are used in order: the first 1239 gets OK and reconnects, the second gets Cancel
    // and does not. That is why two questions stand against a single ReInitCommunications.
    boxes_.Answer(IDOK);
    boxes_.Answer(IDCANCEL);
    // 1241 is not a menu entry and must leave no trace: no call, no help request and no box.
    for (int command : {1236, 1237, 1234, 1239, 1239, 1240, 1241}) logic_.OnCommand(command);
    SetHelpOpener(std::move(previous));
    EXPECT_EQ(calls_.Take(), (Calls{"ShowSystemStatusDialog", "ShowJobQueueDialog", "ReInitCommunications"}));
    EXPECT_EQ(help, (std::vector<std::pair<std::string, int>>{{"trellan.chm", 19}}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Reinit question", "Reinit question", "About text"}));
    const auto menu = logic_.Menu();
    EXPECT_EQ(menu[3].command, 1234);
    EXPECT_STREQ(menu[3].text, "Menu Help");
}

TEST_F(JobStatusBar, WidgetPaintsItsLedsAndRunsItsMenu) {
    QWidget dialog;
    dialog.resize(400, 100);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addStretch();
    CJobStatusBar bar(calls_, &dialog);
    bar.Create(&dialog, L::kCreateStyle, L::kBarId);
    bar.Initialize(owner_.handle());
    // The bar's handle exists only after Create, so it becomes "own" here; the Take that follows
    // drops what Initialize recorded.
    calls_.owns = {bar.Handle()};
    calls_.Take();
    EXPECT_EQ(bar.objectName(), "59393");
    EXPECT_EQ(dialog.height(), 100 + bar.height()) << "the dialog grows by the bar";
    EXPECT_EQ(bar.paneCount(), 4);
    EXPECT_EQ(bar.PaneRect(1).width(), 160) << "pane 1 doubled";
    const auto ledCentre = [&](int pane) {
        QImage image(bar.size(), QImage::Format_RGB32);
        bar.render(&image);
        // The mask removes the alpha byte, leaving 0xRRGGBB. A COLORREF has its bytes the other
        // way round, so 0x0000FF there reads as 0xFF0000 here.
        return image.pixel(bar.PaneRect(pane).center()) & 0xFFFFFF;
    };
    EXPECT_EQ(ledCentre(2), 0xFF0000u) << "COLORREF 0x0000FF: red";
    EXPECT_EQ(ledCentre(3), 0x00FF00u);
    // Notice 2 gives pane 2 the colour kRed in the logic's table; on screen the LED's pixel is
    // then 0x00FF00.
    SendMessage(bar.Handle(), L::kLinkNotice, 0, 2);
    EXPECT_EQ(ledCentre(2), 0x00FF00u);

    std::vector<std::string> items;
    // The replaced runner lists the entries and picks one by its object name, so no modal menu
    // opens and the test cannot block.
    PopupRunner previous = SetPopupRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* a : menu.actions())
            items.push_back(a->objectName().toStdString() + " " + a->text().toStdString());
        return menu.findChild<QAction*>("1237");
    });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(bar.mapToGlobal(QPoint(5, 5))), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    // This one press does two things: it toggles the LEDs and runs the menu, whose chosen entry
    // 1237 is then carried out as a command.
    QApplication::sendEvent(&bar, &press);
    SetPopupRunner(std::move(previous));
    EXPECT_EQ(items, (std::vector<std::string>{"1236 Menu Status", "1237 Menu Queue", "1238 Menu Mode",
                                               "1234 Menu Help", "1239 Menu Reinit", "1240 Menu About"}));
    EXPECT_EQ(calls_.Take(), (Calls{"ShowJobQueueDialog"}));
    EXPECT_EQ(ledCentre(2), 0xFF0000u) << "the right-click toggles both";
    EXPECT_EQ(ledCentre(3), 0xFF0000u);
}

}  // namespace
}  // namespace trellan
