/*
 * The remote connection's state machine is run against a scripted modem on a simulated clock, so
 * minutes of time-outs pass at once and every write has an exact time. A step advances the clock,
 * delivers the replies now due, ticks the logic and then dispatches the messages it posted. The
 * tests read the modem's write log, the recorded message boxes and the end hook's result. The
 * modem and the end result are reset between cases that reuse them. The modem set-up dialog's
 * logic is tested last, against the ini files alone.
 */
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModemInitLogic.h"
#include "RemoteConnectionLogic.h"
#include "TestEnv.h"

namespace corbel::ui {
namespace {

// The driver's line with a scripted modem behind it: each command written may be answered
// after a delay; time moves only in the harness's 200 ms steps.
struct ScriptedModem : ModemLine {
    // The command is matched as a prefix, so "ATDT" answers a dial of any number. A command
    // without a matching entry gets silence, which is how the time-outs are provoked.
    struct Reply {
        std::string command;  // a written command that starts with this
        std::string text;     // sent back, CR LF added around it
        int delayMs;
    };
    std::vector<Reply> replies;
    std::vector<std::pair<int, std::string>> scheduled;  // due time, bytes
    std::vector<std::pair<int, std::string>> written;    // time, bytes
    std::string input;
    int now = 0;
    bool openOk = true, held = false, armed = false;
    // The value -1 means that SetPingMiss was never called, which keeps it apart from the 0 set on
    // connecting.
    int datalinkCloses = 0, purges = 0, pingMiss = -1;

    void CloseDatalinkPort() override { ++datalinkCloses; }
    void SetLinkHeld(bool h) override { held = h; }
    bool OpenLine() override { return openOk; }
    // Hands over what has arrived, up to max bytes, and returns 0 at once when there is nothing;
    // the rest stays for the next read.
    std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
        std::size_t n = 0;
        while (n < max && !input.empty()) {
            buffer[n++] = static_cast<std::uint8_t>(input[0]);
            input.erase(0, 1);
        }
        return n;
    }
    bool Write(const std::uint8_t* bytes, std::size_t n) override {
        const std::string text(reinterpret_cast<const char*>(bytes), n);
        written.emplace_back(now, text);
        // All matching entries are scheduled, not just the first. "ATH0\r" written at 6000 with a
        // delay of 200 puts the framed OK on the line at 6200.
        for (const Reply& r : replies)
            if (text.rfind(r.command, 0) == 0) scheduled.emplace_back(now + r.delayMs, "\r\n" + r.text + "\r\n");
        return true;
    }
    void ArmCarrierWatch() override { armed = true; }
    void SetPingMiss(int c) override { pingMiss = c; }
    void PurgeInputAndOutput() override { ++purges; }

    // The time a command was written, -1 when never.
    int SentAt(const std::string& bytes, int after = -1) const {
        // The whole text must match, including the final CR. The time must be strictly later than
        // after, so passing the dial's time skips the commands of the first reset.
        for (const auto& [t, w] : written)
            if (w == bytes && t > after) return t;
        return -1;
    }
};

class RemoteConnection : public test::SuiteFixture {
protected:
    // Builds a new logic over the same modem object and handles what opening posts while the clock
    // still stands at its start. A number makes the logic dial by itself after the reset; without
    // one it stops at idle.
    void Start(std::string number = "") {
        RemoteConnectionLogic::Hooks hooks;
        hooks.post = [this](UINT m, WPARAM w, LPARAM l) { posts_.push_back({0, m, w, l, 0}); };
        hooks.end = [this](bool connected) {
            ended_ = connected;
            endedAt_ = modem_.now;
        };
        logic_.emplace(modem_, hooks, std::move(number));
        opened_ = logic_->Open();
        Pump();
    }
    // The message is taken off the queue before it is handled, because the handler may post more.
    // Those are handled in the same call, in the order posted and without time passing.
    void Pump() {
        while (!posts_.empty()) {
            MSG m = posts_.front();
            posts_.pop_front();
            logic_->OnMessage(m.message, m.wParam, m.lParam);
        }
    }
    // The order matters: replies due now must be in the input before the tick reads it, and posts
    // made by the tick are pumped before the clock moves, so their writes carry this tick's time.
    void Step() {
        modem_.now += 200;
        for (auto it = modem_.scheduled.begin(); it != modem_.scheduled.end();) {
            if (it->first <= modem_.now) {
                modem_.input += it->second;
                it = modem_.scheduled.erase(it);
            } else {
                ++it;
            }
        }
        logic_->Tick();
        Pump();
    }
    // The limit is an absolute time on the modem's clock, not a duration. The run stops early once
    // the end hook has fired, so a case that follows an ended one must reset ended_ first.
    void RunUntil(int ms) {
        while (modem_.now < ms && !ended_) Step();
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes_.Boxes()) t.push_back(b.text);
        return t;
    }
    int BoxCount(const std::string& prefix) const {
        int n = 0;
        for (const auto& b : boxes_.Boxes()) n += b.text.rfind(prefix, 0) == 0;
        return n;
    }

    ScriptedModem modem_;
    std::deque<MSG> posts_;
    std::optional<RemoteConnectionLogic> logic_;
    bool opened_ = false;
    // Empty until the end hook fires; then true for a connection and false for a cancelled or
    // failed one.
    std::optional<bool> ended_;
    int endedAt_ = -1;
};

const std::string kInit = std::string(kDefaultModemInit) + "\r";

TEST_F(RemoteConnection, ResetSequenceAndItsTimings) {
    struct Case {
        const char* what;
        // ATH0 goes out at 6000 and the wait for its OK ends at 10000. A delay of 3600 brings the
        // OK at 9600, still in time; silence brings the box at 10000 and leaves the call button
        // disabled.
        int okDelay;  // to ATH0; -1: the modem stays silent
        bool enabled;
        int notRespondingAt;  // when string 5 appears, -1: never
    } cases[] = {
        {"answers at once", 200, true, -1},
        {"answers just in time", 3600, true, -1},
        {"silent", -1, false, 10000},
    };
    for (const Case& c : cases) {
        modem_ = ScriptedModem{};
        // A recorder for each case lets the box counts start from zero.
        platform::RecordingMessageBoxes boxes;
        if (c.okDelay >= 0) modem_.replies = {{"ATH0", "OK", c.okDelay}};
        Start();
        ASSERT_TRUE(opened_);
        EXPECT_EQ(modem_.datalinkCloses, 1);
        EXPECT_TRUE(modem_.held);
        EXPECT_EQ(modem_.SentAt("+++"), 0) << c.what;
        RunUntil(9800);
        EXPECT_EQ(modem_.SentAt("ATZ\r"), 4000) << c.what;
        EXPECT_EQ(modem_.SentAt("ATH0\r"), 6000) << c.what;
        EXPECT_TRUE(boxes.Boxes().empty()) << c.what;
        RunUntil(10000);
        EXPECT_EQ(logic_->callRemoteEnabled(), c.enabled) << c.what;
        EXPECT_EQ(logic_->state(), RemoteConnectionLogic::kIdle) << c.what;
        const auto shown = boxes.Boxes();
        if (c.notRespondingAt >= 0) {
            ASSERT_EQ(shown.size(), 1u) << c.what;
            EXPECT_EQ(shown[0].text,
                      "Modem not responding\n  Try hanging up again\n                and/or\n  Check port Selection");
        } else {
            EXPECT_TRUE(shown.empty()) << c.what;
        }
        EXPECT_EQ(modem_.SentAt(kInit), -1) << "nothing dialled without a number";
    }
}

// With the default init string and no extra one, the init goes out at 6200, its OK comes at 6600,
// the dial follows at 8400, CONNECT arrives at 11400 and the end hook fires at 19200.
TEST_F(RemoteConnection, UnattendedDialConnectsAndReleasesTheLineEightSecondsLater) {
    struct Case {
        const char* extraInit;  // MODEM InitString
        const char* typeInit;   // the modem type file's InitString for "Standard", null: none
    } cases[] = {{"", nullptr}, {"ATS0=0", nullptr}, {"", "ATQ0V1"}};
    for (const Case& c : cases) {
        modem_ = ScriptedModem{};
        ended_.reset();
        Set("MODEM", "InitString", c.extraInit);
        tkvtest::TempSuite::Write(home() + "/tvkmodms.ini",
                                  c.typeInit ? std::string("[Standard]\nInitString=") + c.typeInit + "\n" : "");
        // A type file entry replaces the default init string, whereas the MODEM InitString is sent
        // as a further command after it.
        const std::string init = (c.typeInit ? std::string(c.typeInit) : std::string(kDefaultModemInit)) + "\r";
        modem_.replies = {{"ATH0", "OK", 200}, {init, "OK", 400}, {"ATS0", "OK", 200}, {"ATDT", "CONNECT 19200", 3000}};
        Start("0113 496 0000");
        RunUntil(60000);
        ASSERT_TRUE(ended_.has_value()) << c.extraInit;
        EXPECT_TRUE(*ended_);
        const int initAt = modem_.SentAt(init);
        EXPECT_EQ(initAt, 6200) << "the call follows the reset";
        // The 400 is the scripted delay of the init's OK. An extra init string moves the start of
        // the dial pause to its own OK, 200 ms after it was written.
        int dialFrom = initAt + 400;
        if (*c.extraInit) {
            EXPECT_GT(modem_.SentAt("ATS0=0\r"), initAt);
            dialFrom = modem_.SentAt("ATS0=0\r") + 200;
        }
        const int dialAt = modem_.SentAt("ATDT0113 496 0000\r");
        // Both counters start on the tick that received the answer, so the 2 s pause dials 1.8 s
        // after it, and the 8 s settling ends 7.8 s after CONNECT.
        EXPECT_EQ(dialAt, dialFrom + 1800);
        EXPECT_EQ(endedAt_, dialAt + 3000 + 7800);
        EXPECT_TRUE(modem_.armed);
        // Only a successful connection lets go of the link, arms the carrier watch and purges the
        // line, so that the datalink starts without leftovers from the modem dialogue.
        EXPECT_FALSE(modem_.held);
        EXPECT_EQ(modem_.pingMiss, 0);
        EXPECT_EQ(modem_.purges, 1);
        EXPECT_EQ(Get("MODEM", "LastNumber"), "0113 496 0000");
        EXPECT_EQ(Get("MODEM", "LastName"), "No Entry");
        EXPECT_EQ(Get("MODEM", "LastSerialNum"), "No Entry");
    }
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// The init is answered at 6400, so the dial goes out at 8200. The modem then stays silent, and the
// call is given up 120 s after the dial.
TEST_F(RemoteConnection, ADialWithoutAnswerCountsThenGivesUpAndHangsUp) {
    modem_.replies = {{"ATH0", "OK", 200}, {kInit, "OK", 200}};
    Start("5550100");
    RunUntil(9000);
    const int dialAt = modem_.SentAt("ATDT5550100\r");
    ASSERT_GT(dialAt, 0);
    RunUntil(dialAt + 2000);
    EXPECT_EQ(logic_->waitingText(), "1") << "the count advances every 2 s";
    RunUntil(dialAt + 60000);
    EXPECT_EQ(logic_->waitingText(), "30");
    EXPECT_EQ(logic_->state(), RemoteConnectionLogic::kDialling);
    RunUntil(dialAt + 119800);
    EXPECT_EQ(BoxCount("Cannot establish"), 0);
    RunUntil(dialAt + 120000);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Cannot establish a reliable\n            connection.\n "});
    // The escape goes out on the same tick as the box, and ATH0 follows 6 s later, the same
    // spacing as in the opening reset. The dialog stays open for another try.
    EXPECT_EQ(modem_.SentAt("+++", dialAt), dialAt + 120000);
    RunUntil(dialAt + 126000);
    EXPECT_EQ(modem_.SentAt("ATH0\r", dialAt), dialAt + 126000) << "the reset sequence follows";
    EXPECT_FALSE(ended_.has_value());
}

// The initialisation's OK comes so late that the dial pause and the initialisation's time-out
// end on the same tick: the dial is posted, then the time-out's hang-up. Each send writes the
// command it was posted with, so the dial goes out whole and the escape follows without a CR.
TEST_F(RemoteConnection, ADialAndAHangUpPostedOnOneTickWriteTheirOwnCommands) {
    // The command goes out at 6200 and its time-out ends 9.8 s later; the OK 8 s after the
    // command starts the pause that dials 1.8 s after it.
    modem_.replies = {{"ATH0", "OK", 200}, {kInit, "OK", 8000}};
    Start("5550100");
    RunUntil(17000);
    ASSERT_EQ(modem_.SentAt(kInit), 6200);
    // Both ends fall on 16000: the time-out at 6200 + 9800, and the dial pause at 14200 + 1800.
    std::vector<std::string> atDial;
    for (const auto& [t, w] : modem_.written)
        if (t == 16000) atDial.push_back(w);
    EXPECT_EQ(atDial, (std::vector<std::string>{"ATDT5550100\r", "+++"}));
    EXPECT_EQ(modem_.SentAt("+++\r"), -1);
}

TEST_F(RemoteConnection, BusyAndNoCarrierAreIgnoredUntilTheTimeOut) {
    for (const char* failure : {"BUSY", "NO CARRIER", "ERROR"}) {
        modem_ = ScriptedModem{};
        platform::RecordingMessageBoxes boxes;
        // The failure arrives 1 s after the dial, yet the state and the box are the same as for a
        // silent modem.
        modem_.replies = {{"ATH0", "OK", 200}, {kInit, "OK", 200}, {"ATDT", failure, 1000}};
        Start("123");
        RunUntil(9000);
        const int dialAt = modem_.SentAt("ATDT123\r");
        RunUntil(dialAt + 119800);
        EXPECT_EQ(logic_->state(), RemoteConnectionLogic::kDialling) << failure;
        EXPECT_TRUE(boxes.Boxes().empty()) << failure;
        RunUntil(dialAt + 120000);
        EXPECT_EQ(boxes.Boxes().size(), 1u) << failure;
    }
}

TEST_F(RemoteConnection, RingIsAnsweredOnlyAfterTheHangUpWithAutoAnswer) {
    struct Case {
        const char* autoAnswer;
        int ringAt;  // the modem rings at this time
        bool answered;
    } cases[] = {
        {"1", 7000, true},  // state 7: ATH0 sent at 6000, no OK yet
        {"0", 7000, false},
        {"1", 12000, false},  // state 0: the reset has finished
    };
    for (const Case& c : cases) {
        modem_ = ScriptedModem{};
        ended_.reset();
        platform::RecordingMessageBoxes boxes;
        Set("MODEM", "TvkAutoAnswer", c.autoAnswer);
        // The ring is put on the line directly, since it answers no command. ATH0 has no scripted
        // reply here, so the logic waits for its OK from 6000 to 10000 and a ring at 7000 falls
        // inside that wait.
        modem_.scheduled = {{c.ringAt, "\r\nRING\r\n"}};
        modem_.replies = {{"ATA", "CONNECT 19200", 2000}};
        Start();
        RunUntil(40000);
        // An unanswered ring leaves SentAt at -1, which differs from each ring time. An answered
        // one sends ATA on the tick of the ring: 7000, CONNECT at 9000, end at 16800.
        EXPECT_EQ(modem_.SentAt("ATA\r") == c.ringAt, c.answered) << c.autoAnswer << " " << c.ringAt;
        EXPECT_EQ(ended_.has_value() && *ended_, c.answered);
        if (c.answered) {
            EXPECT_EQ(endedAt_, c.ringAt + 2000 + 7800);
        }
    }
}

TEST_F(RemoteConnection, EmptyLinesAreNeitherLoggedNorEvaluated) {
    // The first burst holds nothing but line ends and must leave no log entry. The second shows
    // that a CR alone completes a line.
    modem_.scheduled = {{1000, "\r\n\r\n\n"}, {1200, "hello\r"}};
    Start();
    RunUntil(1400);
    std::vector<std::string> received;
    for (const std::string& l : logic_->log())
        if (l.rfind("<< ", 0) == 0) received.push_back(l);
    EXPECT_EQ(received, std::vector<std::string>{"<< hello"});
    EXPECT_EQ(logic_->log().front(), ">> +++");
}

// An empty number is dropped silently, while one with a character outside the dialling set brings
// a box of its own. In both cases nothing is dialled, so the init's time-out still runs out and
// its box comes last, although the modem answered OK.
TEST_F(RemoteConnection, NumbersThatCannotBeDialledReachNoModem) {
    struct Case {
        const char* number;
        bool refusedBox;
    } cases[] = {
        {"", false}, {"555;H0", true}, {"555\rATZ", true}, {"No Entry", true}, {"+44 113", true},
    };
    for (const Case& c : cases) {
        modem_ = ScriptedModem{};
        platform::RecordingMessageBoxes boxes;
        modem_.replies = {{"ATH0", "OK", 200}, {kInit, "OK", 200}};
        Start();
        RunUntil(6400);
        ASSERT_TRUE(logic_->callRemoteEnabled());
        logic_->fields().phone = c.number;
        logic_->CallRemote();
        Pump();
        const int initAt = modem_.now;
        // Ten seconds cover the 9.8 s time-out of the init command.
        RunUntil(initAt + 10000);
        for (const auto& [t, w] : modem_.written) EXPECT_EQ(w.find("ATD"), std::string::npos) << c.number;
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), c.refusedBox ? 2u : 1u) << c.number;
        if (c.refusedBox) {
            EXPECT_EQ(shown[0].caption, "Dialing Error");
        }
        EXPECT_EQ(shown.back().text.rfind("       Could not initialize modem\n", 0), 0u);
        EXPECT_TRUE(shown.back().type & MB_SYSTEMMODAL);
        EXPECT_EQ(Get("MODEM", "LastNumber"), "<none>") << c.number;
    }
    for (const char* ok : {"0113 496-0000", "(0)*#,,W9P1T!@", "wpt"}) EXPECT_TRUE(IsDialableNumber(ok)) << ok;
    // The explicit length keeps the zero byte and the 3 behind it; a check that stopped at the
    // zero would see only "12" and accept it. The literal is split so that the 3 is not read as
    // part of the octal escape.
    EXPECT_FALSE(
        IsDialableNumber(std::string("12\0"
                                     "3",
                                     4)));
}

TEST_F(RemoteConnection, ExitAndAFailedOpenEndCancelled) {
    Start();
    logic_->Exit();
    EXPECT_EQ(ended_, std::optional<bool>(false));
    // A cancelled end keeps the link held and purges nothing, unlike a connection.
    EXPECT_TRUE(modem_.held);
    EXPECT_EQ(modem_.purges, 0);
    const std::size_t writes = modem_.written.size();
    RunUntil(10000);
    EXPECT_EQ(modem_.written.size(), writes) << "nothing happens after the end";

    modem_ = ScriptedModem{};
    modem_.openOk = false;
    ended_.reset();
    // A failed open reports its end through the hook as well as through the return value, and
    // writes nothing even with a number to dial.
    Start("123");
    EXPECT_FALSE(opened_);
    EXPECT_EQ(ended_, std::optional<bool>(false));
    EXPECT_TRUE(modem_.written.empty());
}

TEST_F(RemoteConnection, StoredSettingsAreShownAndSitesTaken) {
    Set("MODEM", "LastNumber", "999");
    Set("MODEM", "LastName", "Depot");
    Set("MODEM", "LastSerialNum", "XK1");
    Set("MODEM", "Modem Type", "Fast");
    // "Slow" has a section but no InitString, so choosing it falls back to the default init.
    tkvtest::TempSuite::Write(home() + "/tvkmodms.ini", "[Fast]\nInitString=ATFAST\n[Slow]\n");
    Start();
    EXPECT_EQ(logic_->fields().phone, "999");
    EXPECT_EQ(logic_->fields().location, "Depot");
    EXPECT_EQ(logic_->fields().serial, "XK1");
    EXPECT_EQ(logic_->fields().modemType, "Fast");
    EXPECT_EQ(logic_->modemInit(), "ATFAST");
    Set("MODEM", "Modem Type", "Slow");
    logic_->TakeSite("S2", "777", "Yard");
    // The type changed in the ini after opening, so it has to be read again before modemInit
    // follows it. The site's number and name survive the reload.
    logic_->ReloadModemSettings();
    EXPECT_EQ(logic_->modemInit(), kDefaultModemInit);
    EXPECT_EQ(logic_->fields().phone, "777");
    EXPECT_EQ(logic_->fields().location, "Yard");
}

class ModemInit : public test::SuiteFixture {};

TEST_F(ModemInit, TypesAreTheBracketedNamesAndSaveWritesTheFiveKeys) {
    const std::string longName(92, 'x');
    // A name counts wherever its brackets stand in the line, even behind a semicolon, and the last
    // line needs no line end. Names of 91 characters are kept and of 92 dropped, as is a bracket
    // that is never closed.
    tkvtest::TempSuite::Write(home() + "/tvkmodms.ini", "[Standard]\nInitString=AT\n; [Commented] still counts\n[" +
                                                            std::string(91, 'y') + "]\n[" + longName +
                                                            "]\n[broken\n[Hayes 2400]");
    ModemInitLogic logic;
    logic.Open();
    EXPECT_EQ(logic.modemTypes(),
              (std::vector<std::string>{"Standard", "Commented", std::string(91, 'y'), "Hayes 2400"}));
    EXPECT_EQ(logic.selectedType(), 0);
    EXPECT_EQ(logic.fields().prefix, "ATDT");
    EXPECT_EQ(logic.fields().suffix, "^M");
    EXPECT_EQ(logic.fields().hangUp, "ATH0^M");
    EXPECT_EQ(logic.fields().init, "");
    // The fields are filled by position: type, init, prefix, suffix, hang-up.
    logic.fields() = {"Hayes 2400", "ATM0", "ATDP", "~", "ATH"};
    ASSERT_TRUE(logic.Save());
    EXPECT_EQ(Get("MODEM", "Modem Type"), "Hayes 2400");
    EXPECT_EQ(Get("MODEM", "InitString"), "ATM0");
    EXPECT_EQ(Get("MODEM", "DialPrefix"), "ATDP");
    EXPECT_EQ(Get("MODEM", "DialSuffix"), "~");
    EXPECT_EQ(Get("MODEM", "HangUp"), "ATH");
    // A line break inside a value would start a new line in the ini and could add a key. Save
    // refuses it with one box, and the stored value stays as it was.
    logic.fields().init = "ATZ\r\nFullAccess=219";
    EXPECT_FALSE(logic.Save());
    EXPECT_EQ(Get("MODEM", "InitString"), "ATM0");
    EXPECT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_TRUE(ReadModemTypes(home() + "/missing.ini").empty());
}

}  // namespace
}  // namespace corbel::ui
