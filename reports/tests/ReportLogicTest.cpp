// The report tool's windows as logic: the view's logon and account walk, the PIN dialog and the
// frame, driven by the messages they get, against a recording client, a fake print engine and
// the virtual clock.
#include "LogicFixtures.h"
#include "LorrimMessages.h"
#include "LorrimTexts.h"
#include "platform/MessageBox.h"
#include "platform/Timer.h"

namespace lorrim::test {
namespace {

using Calls = std::vector<std::string>;

// The items an account read asks for when report type 0 is selected; the walks run with type 1
// expect the short list [111,75] instead. It is compared as text, so the order of the numbers
// counts too.
const std::string kAdminList = "[111,70,75,113,115,114,116,117]";

// Drives one view through its whole life. The helpers build on each other: LogOn, then Admin if
// report type 0 is wanted, then Start, a Read for each account, and Finish. Each helper takes the
// client's recorded calls as it goes, so the next expectation sees just the calls made since; a
// test that sends a message itself must do the same.
class ViewLogic : public ReportSuite {
public:
    // The handle gets its name before OnInitialUpdate, because the registrations expected right
    // after it are recorded under "view".
    ViewLogic() {
        names();
        view.OnInitialUpdate();
        EXPECT_EQ(client.Take(), (Calls{"Register view 1040 29", "Register view 1038 32"}));
        EXPECT_TRUE(ui.logon);
        EXPECT_FALSE(ui.report);
        EXPECT_EQ(ui.type, 1);
    }
    void names() { client.names[view.handle()] = "view"; }
    // Takes LPARAM before WPARAM, the reverse of SendMessage, as most replies carry a pointer and
    // need no WPARAM. SendMessage returns after the handler has run, so replies may live on the
    // caller's stack; the pump then delivers what the handler posted.
    void Send(UINT message, LPARAM l, WPARAM w = 0) {
        SendMessage(view.handle(), message, w, l);
        Pump();
    }
    // False means a PIN accepted without rights, which is not the same as std::nullopt, a
    // cancelled dialog. The status is checked before the pump, since the view must show it is
    // reading the serial before any answer comes.
    void LogOn(bool rights) {
        ui.pinAnswer = rights;
        view.OnLogon();
        EXPECT_EQ(ui.status, text::kReadingSerial);
        Pump();
        EXPECT_EQ(client.Take(), (Calls{"SMServiceLOAValues view 1043 [136]"}));
        SerialReply serial("XT1234567");
        Send(kViewSerial, serial.L());
        EXPECT_EQ(doc.serialNumber.Text(), "XT1234567");
        EXPECT_EQ(ui.status, text::kReady);
        EXPECT_FALSE(ui.logon);
        EXPECT_TRUE(ui.report);
    }
    // Needs LogOn(true) first: without rights the view puts the type back to 1 and the check here
    // fails.
    void Admin() {
        view.OnReportType(0);
        Pump();
        EXPECT_EQ(ui.type, 0);
    }
    // Starts the walk and answers the first find.
    void Start() {
        // The buttons and the wait cursor state must change before the pump, so a second report
        // cannot be started while the first find is on its way. The find starts below the first
        // account, at {0,0}.
        view.OnReport();
        EXPECT_TRUE(view.Running());
        EXPECT_FALSE(ui.report);
        EXPECT_TRUE(ui.wait);
        Pump();
        EXPECT_EQ(client.Take(), (Calls{"FindNext view 1037 " + service + " {0,0} 1"}));
        // The find's own reply changes nothing.
        Send(kViewFindReply, 0);
    }
    // One found account and its read.
    void Read(std::uint32_t type, std::uint16_t number, const std::string& list) {
        // The first argument is the find's result: 0 is a hit, while the guard test uses 3 for a
        // refusal. With Read(1, 5, list) the view must read account {1,5}, and once that is
        // answered look for the next account after {1,5}.
        Found f(0, type, number);
        Send(kViewFound, f.L(), 2);
        EXPECT_EQ(ui.status, text::kRetrievingAccount + std::to_string(number));
        EXPECT_EQ(client.Take(), (Calls{"AccountLOAValues view 1039 {" + std::to_string(type) + "," +
                                        std::to_string(number) + "} " + list}));
        AccountSeq a;
        a.Id(type, number).Pin("1111").Counts(75, {{0, number}});
        Send(kViewAccount, reinterpret_cast<LPARAM>(&a.Seq()));
        EXPECT_EQ(client.Take(), (Calls{"FindNext view 1037 " + service + " {" + std::to_string(type) + "," +
                                        std::to_string(number) + "} 1"}));
    }
    // A found account that ends the walk, then account 0 and the reset time.
    void Finish(Found end, const std::string& list, std::optional<std::uint32_t> reset) {
        // The end passed in must be one the view takes as the end: an account already read, {0,0}
        // found a second time, or {1,0}. The view then reads account 0, next the reset time, and
        // the reset reply lets it write and print the report.
        Send(kViewFound, end.L(), 2);
        EXPECT_EQ(client.Take(), (Calls{"AccountLOAValues view 1041 {0,0} " + list}));
        // Searches the status history, since the text need not be the last one shown.
        EXPECT_NE(std::find(ui.statuses.begin(), ui.statuses.end(), text::kRetrievingAccount0), ui.statuses.end());
        AccountSeq zero;
        zero.Id(0, 0).Pin("0000");
        Send(kViewAccount0, reinterpret_cast<LPARAM>(&zero.Seq()));
        EXPECT_EQ(client.Take(), (Calls{"LOAValues view 1042 [73]"}));
        // Without a value the reply carries no reset time, and the header's date and time stay
        // empty.
        ResetReply r(reset);
        Send(kViewResetTime, r.L());
    }
    // Rowid order gives the order of insertion, so the rows also prove the order of the walk. The
    // columns are number then type: account {1,5} reads as "5|1".
    std::vector<std::string> Accounts() { return Rows("SELECT Account, AccountType FROM Account ORDER BY rowid"); }

    // The order of these members matters. The virtual clock must be in place before the view is
    // built, and the view refers to client, doc and ui, so it comes after them and is destroyed
    // before them.
    platform::VirtualClock clock{1000};
    platform::ScopedClock scoped{clock};
    platform::RecordingMessageBoxes boxes;
    RecordingClient client;
    FakeEngine engine;
    CLorrin32Doc doc{engine};
    FakeViewUi ui;
    CLorrin32View view{client, doc, ui};
    // The service number expected in FindNext. It is a member so that a test using connection type
    // 1 can set it to "34" before Start.
    std::string service = "18";
};

TEST_F(ViewLogic, LogonReadsTheSerialAndCancelLeavesTheEngineerLoggedOff) {
    // No value stands for a cancelled PIN dialog. The full logon further down shows that a cancel
    // leaves nothing behind that would block the next try.
    ui.pinAnswer = std::nullopt;
    view.OnLogon();
    Pump();
    EXPECT_TRUE(client.Take().empty());
    EXPECT_FALSE(view.LoggedOn());
    EXPECT_TRUE(ui.logon);
    EXPECT_FALSE(ui.report);
    EXPECT_EQ(ui.status, text::kReady);
    LogOn(true);
    EXPECT_TRUE(view.Rights());
}

TEST_F(ViewLogic, WithoutRightsTheUsageReportIsSelectedAgainAtOnce) {
    LogOn(false);
    // The refusal is complete after one pump, and both the shown type and the view's own type must
    // be back at 1, or the next walk would ask for the wrong list.
    view.OnReportType(0);
    Pump();
    EXPECT_EQ(ui.type, 1);
    EXPECT_EQ(view.ReportType(), 1);
}

TEST_F(ViewLogic, ARepeatedFindEndsTheWalkWithAccountZeroAndTheResetTime) {
    LogOn(true);
    Admin();
    Start();
    Read(1, 5, kAdminList);
    // Account {1,5} was just read and is found again, so type 1 holds nothing more and the walk
    // ends. The header shows the reset time in UTC without a shift, with the day padded and the
    // month and hour not: 1/05/99 and 9:04:05 AM.
    Finish(Found(0, 1, 5), kAdminList, 915527045u);  // 1999-01-05 09:04:05 UTC
    EXPECT_EQ(ui.repaints, 1);
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"5|1", "0|0"}));
    EXPECT_EQ(Rows("SELECT * FROM Header"), std::vector<std::string>{"1/05/99|0|XT1234567|9:04:05 AM"});
    ASSERT_EQ(engine.printed.size(), 1u);
    EXPECT_EQ(engine.printed[0], "ADMIN32.RPT 0 1 Electronic Countrell Administration Report 0 0 640 480 0 0");
    EXPECT_TRUE(doc.reportPrinted);
    EXPECT_FALSE(view.Running());
    // The accounts are dropped once printed, so a later walk does not carry them into its own
    // report.
    EXPECT_TRUE(doc.accounts.empty());
    EXPECT_FALSE(ui.wait);
    EXPECT_EQ(ui.status, text::kReady);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The walk goes through type 0, then type 1, and a find may wrap round to an account already seen.
// Each case checks that a wrap moves the walk on or ends it, and that no account is written twice.
TEST_F(ViewLogic, TheWalksEdgeCasesEndOnce) {
    struct Case {
        const char* what;
        std::function<void(ViewLogic&)> walk;
        std::vector<std::string> rows;
    };
    const std::string usage = "[111,75]";
    const std::vector<Case> cases = {
        {"a first find of {0,0} goes on after {1,0}; {0,0} again ends it",
         [&](ViewLogic& t) {
             // {0,0} as the first answer means type 0 has no account to read, so the search goes
             // on from {1,0}. The same answer a second time leaves nothing to search, and account
             // 0 is the only row.
             Found zero(0, 0, 0);
             t.Send(kViewFound, zero.L(), 2);
             EXPECT_EQ(t.client.Take(), (Calls{"FindNext view 1037 18 {1,0} 1"}));
             t.Finish(Found(0, 0, 0), usage, std::nullopt);
         },
         {"0|0"}},
        {"type 0 wraps into type 1, which wraps to its first",
         [&](ViewLogic& t) {
             t.Read(0, 3, usage);
             t.Read(0, 4, usage);
             // After 3 and 4 the find returns 3 again: type 0 is done and the search restarts at
             // {1,0}. When 7 comes back after 7, type 1 is done as well.
             Found wrap(0, 0, 3);
             t.Send(kViewFound, wrap.L(), 2);
             EXPECT_EQ(t.client.Take(), (Calls{"FindNext view 1037 18 {1,0} 1"}));
             t.Read(1, 7, usage);
             t.Finish(Found(0, 1, 7), usage, std::nullopt);
         },
         {"3|0", "4|0", "7|1", "0|0"}},
        {"a second pass wrapping into type-0 accounts already read",
         [&](ViewLogic& t) {
             t.Read(0, 3, usage);
             Found wrap(0, 0, 3);
             t.Send(kViewFound, wrap.L(), 2);
             t.client.Take();
             t.Read(1, 7, usage);
             // The find after {1,7} wraps past type 1 into {0,3}, which was read in the first
             // pass. It must end the walk; reading it again would add a second "3|0" row and could
             // go round for good.
             t.Finish(Found(0, 0, 3), usage, std::nullopt);
         },
         {"3|0", "7|1", "0|0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewLogic& t = *this;
        // Only the first case logs on; the others reuse the same view, so they also show that a
        // finished walk leaves no state that disturbs the next one. Logging on without rights
        // keeps report type 1 and its short list.
        if (!view.LoggedOn()) LogOn(false);
        Start();
        c.walk(t);
        // Just this walk's rows are expected, so each report must replace the rows of the one
        // before.
        EXPECT_EQ(Accounts(), c.rows);
        EXPECT_EQ(Rows("SELECT dateReset, timeReset FROM Header"), std::vector<std::string>{"|"});
        EXPECT_FALSE(view.Running());
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A reply counts only if it is the kind the walk is waiting for and, for an account, carries the
// number that was asked for. Others must neither advance the walk nor stop it.
TEST_F(ViewLogic, StaleRepliesChangeNothing) {
    LogOn(false);
    Start();
    // An account before any was asked for, a reset time out of order.
    AccountSeq early;
    early.Id(0, 9);
    Send(kViewAccount, reinterpret_cast<LPARAM>(&early.Seq()));
    ResetReply reset(5u);
    Send(kViewResetTime, reset.L());
    EXPECT_TRUE(client.Take().empty());
    Found f(0, 0, 3);
    Send(kViewFound, f.L(), 2);
    client.Take();
    // The reply for another account is stale; the right one goes on.
    AccountSeq other;
    // Account 3 was asked for, so a reply for 4 is dropped and the view goes on waiting; the reply
    // for 3 then moves the search on from {0,3}.
    other.Id(0, 4);
    Send(kViewAccount, reinterpret_cast<LPARAM>(&other.Seq()));
    EXPECT_TRUE(client.Take().empty());
    AccountSeq right;
    right.Id(0, 3);
    Send(kViewAccount, reinterpret_cast<LPARAM>(&right.Seq()));
    EXPECT_EQ(client.Take(), (Calls{"FindNext view 1037 18 {0,3} 1"}));
    EXPECT_TRUE(view.Running());
}

TEST_F(ViewLogic, EveryGuardPathTellsTheEngineerAndWritesNothing) {
    // A row from an earlier report. It must outlast every failed walk, which shows that the table
    // is not cleared before the walk has all its answers.
    Exec("INSERT INTO Account (Account) VALUES (77)");
    struct Case {
        const char* what;
        std::function<void(ViewLogic&)> stall;
    };
    const Case cases[] = {
        {"no answer to the find", [](ViewLogic&) {}},
        {"a refused find",
         [](ViewLogic& t) {
             // A nonzero result fails the walk at once, without waiting for the guard; this is the
             // case where the box is already there before the clock moves.
             Found refused(3, 0, 0);
             t.Send(kViewFound, refused.L(), 2);
         }},
        {"no answer to the account",
         [](ViewLogic& t) {
             Found f(0, 0, 3);
             t.Send(kViewFound, f.L(), 2);
         }},
        {"no answer to account 0",
         [](ViewLogic& t) {
             // {1,0} ends the search directly, so the view is now waiting for account 0.
             Found f(0, 1, 0);
             t.Send(kViewFound, f.L(), 2);
         }},
    };
    LogOn(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A recorder for each case, so the count of boxes starts again at zero and the fixture's
        // own recorder stays out of it.
        platform::RecordingMessageBoxes recorded;
        Start();
        c.stall(*this);
        if (recorded.Boxes().empty()) {
            // Checks the limit from both sides: one millisecond short of the timeout the walk
            // still runs, and the next one ends it.
            clock.Advance(view.ReplyTimeoutMs() - 1);
            Pump();
            EXPECT_TRUE(view.Running());
            clock.Advance(1);
            Pump();
        }
        ASSERT_EQ(recorded.Boxes().size(), 1u);
        EXPECT_EQ(recorded.Boxes()[0].text, text::kWalkFailed);
        EXPECT_EQ(recorded.Boxes()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
        EXPECT_FALSE(view.Running());
        EXPECT_TRUE(ui.report);
        EXPECT_EQ(ui.status, text::kReady);
        EXPECT_EQ(Accounts(), std::vector<std::string>{"77|0"});
        client.Take();
    }
    // An unanswered serial read keeps an empty serial, without a message.
    platform::RecordingMessageBoxes recorded;
    // Starts the serial read directly, without the PIN step. LogOn left XT1234567 in the document,
    // so the empty text below shows that an old serial does not survive an unanswered read.
    PostMessage(view.handle(), kViewReadSerial, 0, 0);
    Pump();
    clock.Advance(view.ReplyTimeoutMs());
    Pump();
    EXPECT_EQ(doc.serialNumber.Text(), "");
    EXPECT_TRUE(recorded.Boxes().empty());
}

TEST_F(ViewLogic, PrintAndDatabaseErrorsShowTheirTexts) {
    struct Case {
        // The result the fake engine gives for the print: 0 prints, 522 has a text of its own, and
        // 600 falls through to the general text with the number appended.
        std::uint16_t code;
        const char* text;  // null: printed
        bool breakDatabase;
    };
    const Case cases[] = {
        {0, nullptr, false},
        {522, "Crystal Reports Error:  not enough system resources.", false},
        {600, "Crystal Reports Error: unknown error. (600)", false},
        {0, "Access Database Error.  Check ODBC Configuration.", true},
    };
    LogOn(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        platform::RecordingMessageBoxes recorded;
        engine.code = c.code;
        // The trigger makes the header insert fail, while the engine's code is 0, so the box can
        // only come from the database. It stays in the database, so this case has to be the last.
        if (c.breakDatabase) Exec("CREATE TRIGGER refuse BEFORE INSERT ON Header BEGIN SELECT RAISE(ABORT, 'x'); END");
        doc.reportPrinted = false;
        Start();
        // {1,0} as the first find gives the shortest walk, with account 0 alone, which is enough
        // to reach the writing and the printing.
        Finish(Found(0, 1, 0), "[111,75]", std::nullopt);
        if (!c.text) {
            EXPECT_TRUE(recorded.Boxes().empty());
            EXPECT_TRUE(doc.reportPrinted);
        } else {
            ASSERT_EQ(recorded.Boxes().size(), 1u);
            EXPECT_EQ(recorded.Boxes()[0].text, c.text);
            EXPECT_EQ(recorded.Boxes()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
            EXPECT_FALSE(doc.reportPrinted);
        }
        EXPECT_EQ(ui.status, text::kReady);
        EXPECT_FALSE(view.Running());
    }
}

// A loss cuts the walk: the engineer is told once, in a box, that the report was not completed,
// and the status no longer names the account being read.
TEST_F(ViewLogic, LinkLossEndsTheWalkAndTheLinksReturnRegistersAgain) {
    LogOn(true);
    // Set after the logon; the find must then go to service 34, where the other walks use 18.
    client.connectionType = 1;
    service = "34";
    Start();
    Found f(0, 0, 3);
    Send(kViewFound, f.L(), 2);
    client.Take();
    EXPECT_EQ(ui.status, text::kRetrievingAccount + std::string("3"));
    std::uint32_t lost = 2, alive = 3;
    // The state travels by pointer, here 2 for the loss. The view gives up its two normal
    // registrations and holds 1053 in their place until the link returns, when the exchange is
    // reversed.
    Send(kViewLinkState, reinterpret_cast<LPARAM>(&lost), 77);
    EXPECT_EQ(client.Take(), (Calls{"UnRegister view 1040 29", "UnRegister view 1038 32", "Register view 1053 97"}));
    EXPECT_FALSE(view.Running());
    EXPECT_FALSE(view.LoggedOn());
    EXPECT_FALSE(ui.view);
    EXPECT_FALSE(ui.report);
    EXPECT_TRUE(ui.logon);
    EXPECT_FALSE(ui.wait);
    EXPECT_EQ(ui.status, text::kReady);
    ASSERT_EQ(boxes.Boxes().size(), 1u) << "the cut walk is not told";
    EXPECT_EQ(boxes.Boxes()[0].text, text::kWalkFailed);
    EXPECT_EQ(boxes.Boxes()[0].caption, text::kAppTitle);
    // The walk's late answers and its guard change nothing.
    AccountSeq late;
    // This is the very account the cut walk had asked for, so its number alone would not give it
    // away: the view must also know that no walk is running. Moving the clock on then shows that
    // the guard was stopped too and brings no second box.
    late.Id(0, 3);
    Send(kViewAccount, reinterpret_cast<LPARAM>(&late.Seq()));
    clock.Advance(view.ReplyTimeoutMs());
    Pump();
    EXPECT_TRUE(client.Take().empty());
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(ui.status, text::kReady);
    EXPECT_TRUE(ui.logon);
    EXPECT_FALSE(ui.report);
    Send(kViewLinkState, reinterpret_cast<LPARAM>(&lost), 77);
    EXPECT_TRUE(client.Take().empty()) << "a second loss while down changes nothing";
    // The return brings back the registrations and the view, but the engineer had been logged off
    // by the loss.
    Send(kViewLinkBack, 0, 56);
    EXPECT_EQ(client.Take(), (Calls{"UnRegister view 1053 97", "Register view 1040 29", "Register view 1038 32"}));
    EXPECT_TRUE(ui.view);
    Send(kViewLinkState, reinterpret_cast<LPARAM>(&alive), 77);
    EXPECT_TRUE(view.LinkUp());
    // A loss with no walk running cuts nothing: no box.
    Send(kViewLinkState, reinterpret_cast<LPARAM>(&lost), 77);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    client.Take();
    Send(kViewLinkBack, 0, 56);
    client.Take();
    // Leaving the view gives back both registrations; the second call, with true, sends nothing
    // more.
    view.OnDestroyView(false);
    EXPECT_EQ(client.Take(), (Calls{"UnRegister view 1040 29", "UnRegister view 1038 32"}));
    view.OnDestroyView(true);
    EXPECT_TRUE(client.Take().empty());
}

// The fixture is itself the dialog's PinUi and records what the dialog does to its controls, so no
// window is needed.
class PinLogic : public ::testing::Test, public PinUi {
protected:
    void SetSerialField(const std::string& t, bool enabled) override {
        serial = t;
        serialEnabled = enabled;
    }
    void ClearPin() override { ++pinCleared; }
    void CloseOk() override { closed = true; }

    // Opens the dialog over a connection type and answers its serial read.
    void Open(std::int32_t type, const char* machineSerial) {
        client.connectionType = type;
        client.names[dlg.handle()] = "pin";
        dlg.OnInitDialog();
        Pump();
        EXPECT_EQ(client.Take(), (Calls{"SMServiceLOAValues pin 1040 [136]"}));
        SerialReply reply(machineSerial);
        SendMessage(dlg.handle(), kPinSerialReply, 0, reply.L());
        Pump();
    }

    platform::RecordingMessageBoxes boxes;
    RecordingClient client;
    CPinDlg dlg{client, *this};
    // A marker that no reply contains, so a field never set can be told from one set to empty
    // text.
    std::string serial = "<untouched>";
    bool serialEnabled = true;
    int pinCleared = 0;
    bool closed = false;
};

TEST_F(PinLogic, TheSerialFieldFollowsTheConnectionType) {
    struct Case {
        std::int32_t type;
        const char* field;
        bool enabled;
    };
    // Types 0 and 2 show the machine's serial and lock the field, type 1 leaves it empty for the
    // engineer to type, and type 3 does not touch it.
    const Case cases[] = {{0, "XT1234567", false}, {2, "XT1234567", false}, {1, "", true}, {3, "<untouched>", true}};
    for (const Case& c : cases) {
        serial = "<untouched>";
        serialEnabled = true;
        Open(c.type, "XT1234567");
        EXPECT_EQ(serial, c.field) << c.type;
        EXPECT_EQ(serialEnabled, c.enabled) << c.type;
    }
}

TEST_F(PinLogic, AnEmptySerialAnswerStillSetsTheField) {
    Open(0, nullptr);
    EXPECT_EQ(serial, "");
    EXPECT_FALSE(serialEnabled);
}

TEST_F(PinLogic, LogonOverLocalAsksForTheAccountAndItsRights) {
    Open(0, "XT1234567");
    // A matching serial lets the PIN go out, and the PIN field is cleared as it does. The answer
    // names account {0,42}, whose item 116 is then read; that flag becomes Rights(), and only its
    // reply closes the dialog.
    dlg.OnVerify("4711", "XT1234567");
    EXPECT_EQ(client.Take(), (Calls{"GetAccount pin 1037 4711"}));
    EXPECT_EQ(pinCleared, 1);
    orvelxdr::TripleAAccountReturn ok{0, {0, 42}};
    SendMessage(dlg.handle(), kPinAccountReturn, 1, reinterpret_cast<LPARAM>(&ok));
    EXPECT_EQ(client.Take(), (Calls{"AccountLOAValues pin 1038 {0,42} [116]"}));
    AccountSeq rights;
    rights.Flag(116, true);
    SendMessage(dlg.handle(), kPinRights, 0, reinterpret_cast<LPARAM>(&rights.Seq()));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(dlg.Rights());
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(PinLogic, AWrongSerialOrARefusedPinKeepsTheDialogOpen) {
    Open(1, "XT1234567");
    // The typed serial must match exactly: empty, lower case and a trailing space are each refused
    // with a box before any PIN reaches the client.
    for (const char* typed : {"", "xt1234567", "XT1234567 "}) {
        dlg.OnVerify("4711", typed);
        EXPECT_TRUE(client.Take().empty()) << typed;
    }
    ASSERT_EQ(boxes.Boxes().size(), 3u);
    EXPECT_EQ(boxes.Boxes()[0].text, text::kSerialRefused);
    dlg.OnVerify("7392", "XT1234567");
    client.Take();
    // A nonzero first member refuses the PIN. No rights are asked for, and the dialog stays open
    // for another try.
    orvelxdr::TripleAAccountReturn refused{1, {0, 0}};
    SendMessage(dlg.handle(), kPinAccountReturn, 1, reinterpret_cast<LPARAM>(&refused));
    ASSERT_EQ(boxes.Boxes().size(), 4u);
    EXPECT_EQ(boxes.Boxes()[3].text, "The PIN was not accepted");
    EXPECT_TRUE(client.Take().empty());
    EXPECT_FALSE(closed);
}

// As with the PIN dialog, the fixture plays the frame's window and counts what is asked of it. The
// virtual clock stands in for the seconds between ticks.
class FrameLogic : public ::testing::Test, public FrameUi {
protected:
    void EnableFrame(bool on) override { enabled.push_back(on); }
    void ShowNormal() override { ++shown; }
    void CloseFrame() override { ++closes; }

    platform::VirtualClock clock{1000};
    platform::ScopedClock scoped{clock};
    platform::RecordingMessageBoxes boxes;
    RecordingClient client;
    std::vector<bool> enabled;
    int shown = 0, closes = 0;
};

TEST_F(FrameLogic, WithoutTheLinkNoticeTheThreeHundredthTickClosesTheTool) {
    for (std::int32_t type : {0, 2}) {
        SCOPED_TRACE(type);
        platform::RecordingMessageBoxes boxes;
        closes = 0;
        client.connectionType = type;
        // A new frame for each type, so its tick count starts at zero. Type 2 is enabled at once,
        // but its timer runs on and closes the tool just the same.
        CMainFrame frame(client, *this);
        client.names[frame.handle()] = "frame";
        frame.OnCreate();
        frame.OnShow();
        EXPECT_EQ(client.Take(), (Calls{"Register frame 1037 97"}));
        EXPECT_EQ(enabled.back(), type == 2) << "Stand Alone is enabled at once";
        // Moves a second at a time and pumps in between, so each tick is delivered by itself. It
        // stops one short of the limit, where there must be no box yet.
        for (int i = 1; i < kCoreTicks; ++i) {
            clock.Advance(1000);
            Pump();
        }
        EXPECT_EQ(frame.Ticks(), kCoreTicks - 1);
        EXPECT_TRUE(boxes.Boxes().empty());
        clock.Advance(1000);
        Pump();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, text::kNoCore);
        EXPECT_EQ(closes, 1);
        // Five more seconds add no tick, so the timer was stopped with the closing and the box
        // cannot come again.
        clock.Advance(5000);
        Pump();
        EXPECT_EQ(frame.Ticks(), kCoreTicks);
    }
}

TEST_F(FrameLogic, TheLinkNoticeEnablesTheFrameAndStopsTheTimer) {
    CMainFrame frame(client, *this);
    client.names[frame.handle()] = "frame";
    frame.OnCreate();
    frame.OnShow();
    EXPECT_FALSE(enabled.back());
    clock.Advance(1000);
    Pump();
    // Sent after one tick, while the timer is running. The frame enables and shows itself and
    // gives up its registration, as the notice is needed once.
    SendMessage(frame.handle(), kFrameLinkUp, 56, 0);
    EXPECT_TRUE(frame.Enabled());
    EXPECT_TRUE(enabled.back());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(client.Take(), (Calls{"Register frame 1037 97", "UnRegister frame 1037 97"}));
    // Far beyond the limit: the count stays at the one tick from before the notice, so the timer
    // is stopped and not merely ignored.
    clock.Advance(400000);
    Pump();
    EXPECT_EQ(frame.Ticks(), 1);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(closes, 0);
}

}  // namespace
}  // namespace lorrim::test
