// The configuration read in Stand Alone, end to end: the whole program in the test process on
// the real stack and its simulator (the test's thread is its GUI thread, so the read is asked
// for with the frame's own "&Read Config Dlg" command), and a client process that registers for
// categories 97 and 98, receives the read's notice and then queries what the simulator gave.
#include <sstream>

#include "FrameMessages.h"
#include "ConfigDialogStandins.h"
#include "ConfigurationInfo.h"
#include "ManagerFixture.h"
#include "PeerProcess.h"
#include "ReplyRecords.h"
#include "platform/Messages.h"

namespace trellan {
namespace {

using test::ManagerFixture;
using testing_platform::PeerProcess;

// A query's answer: "ok STATUS RESULT HEX" (the record array in hex, "-" when all zero).
struct Answer {
    std::string status, result, hex;
};
Answer Query(PeerProcess& client, int sub, const std::string& argument = "") {
    const auto words =
        PeerProcess::Words(client.Command("query " + std::to_string(sub) + (argument.empty() ? "" : " " + argument)));
    Answer a;
    if (words.size() >= 3) a = {words[0], words[1], words[2]};
    return a;
}

class ConfigReadProcessTest : public ManagerFixture {
protected:
    // The program in Stand Alone, its first read done.
    void StartStandAlone(const std::string& simcfg) {
        WriteSetup("[TKVCORE]\nCancelCommDlg=1\nConnectionType=2\n[PATHSET]\ncsvPath=c:\\\n" + simcfg);
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitLinkEstablished());
        ASSERT_TRUE(PumpUntil([this] { return Program().Reading().CloseRequests() >= 1; }))
            << "the read at link-up did not end";
    }
    bool WaitNoticePumping(PeerProcess& client, const std::string& prefix, std::string* line) {
        return PumpUntil([&] { return client.WaitNotice(prefix, line, 5); });
    }
};

// Services, platforms and the one print-engine module with its counts, serial and tags.
TEST_F(ConfigReadProcessTest, AReadTellsItsSubscribersAndTheQueriesAnswerWhatTheSimulatorGave) {
    testing_platform::Watchdog watchdog(std::chrono::seconds(120));
    StartStandAlone("");
    PeerProcess client({}, TKV_TEST_CLIENT);
    ASSERT_TRUE(client.Started());
    std::string line;
    EXPECT_EQ(client.Command("notify window 1201 97 0 relay"), "ok 0 1");
    ASSERT_TRUE(WaitNoticePumping(client, "relay 1026 56 ", &line)) << "the link is up: told at once";
    EXPECT_EQ(client.Command("notify window 1202 98 0 relay"), "ok 0 1");

    SendMessage(FrameHandle(), WM_COMMAND, ID_READ_CONFIG, 0);
    ASSERT_TRUE(WaitNoticePumping(client, "relay 1046 78 ", &line));
    EXPECT_NE(line.find("message=1202"), std::string::npos) << line;
    EXPECT_EQ(Program().Reading().Summary(),
              "Warning:  Simulation Mode - Machine Data not valid !!\r\nSer.No. - \r\nSpeed (ppm) - 40\r\n"
              "# Trays - 4\r\n");
    // The simulator sends the module's tags after its answer, so they may follow the notice.
    ASSERT_TRUE(PumpUntil([this] {
        return Program().Model().With([](CConfigurationInfo* m) {
            const ModuleConfig* module = m ? m->FindModule(4, {0, 1}) : nullptr;
            return module && !module->tagSequence.empty();
        });
    }));

    const std::string module = "000000040000000000000001";  // service 4, module {0, 1}
    struct Row {
        int sub;
        std::string argument;
        std::string answer;  // the start of the answer's hex
    } rows[] = {
        {9, "", "0000000400000010000000150000001400000004"},
        {8, "", "000000020000000000000001"},
        {7, "", "00000004"},
        {3, "00000004", "00000001000000010000000000000001"},
        {10, "00000004", "00000001"},
        {2, module, "00000004"},
        {14, module, "00000001"},
        {19, module, "00000002"},
        {15, module, "00000003"},
        {16, module, "00000002"},
        {11, module, "00000001"},
        {12, module, "000000083132333435363738"},
        {17, module, "000000020000001400000015"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sub);
        const Answer a = Query(client, r.sub, r.argument);
        EXPECT_EQ(a.status, "0");
        EXPECT_EQ(a.result, "1");
        EXPECT_EQ(a.hex.substr(0, r.answer.size()), r.answer);
    }
    // The manager's own dialogs' answers (its change of mode, its registrations) travel as records
    // too; the GUI thread takes them once it serves its queue again.
    EXPECT_TRUE(PumpUntil([this] { return Program().Records().Size() == 0; })) << "records left";
}

// With SIMCFG's feeder, engine type and finisher: three modules of kinds 57, 5 and 80.
TEST_F(ConfigReadProcessTest, TheSimulatorsModulesFromItsSettings) {
    testing_platform::Watchdog watchdog(std::chrono::seconds(120));
    StartStandAlone("[SIMCFG]\nExtraFeeder=HCF\nType=F2IOT\nFinishing=Mailbox20Bin\n");
    PeerProcess client({}, TKV_TEST_CLIENT);
    ASSERT_TRUE(client.Started());
    EXPECT_EQ(client.Command("notify window 1202 98 0 relay"), "ok 0 1");
    SendMessage(FrameHandle(), WM_COMMAND, ID_READ_CONFIG, 0);
    std::string line;
    ASSERT_TRUE(WaitNoticePumping(client, "relay 1046 78 ", &line));
    const Answer modules = Query(client, 3, "00000004");
    EXPECT_EQ(modules.result, "1");
    EXPECT_EQ(modules.hex.substr(0, 8 + 3 * 24),
              "00000003"
              "000000390000000000000001"
              "000000050000000100000001"
              "000000500000000200000001");
    const std::string summary = Program().Reading().Summary();
    EXPECT_NE(summary.find("Speed (ppm) - 65\r\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("External Feeder - "), std::string::npos) << summary;
    EXPECT_NE(summary.find("Output Device - "), std::string::npos) << summary;
}

// Two programs ask for the file-transfer NVM load before the frame handles either: each is told
// once, on its own window and message, and no nvm_ftp.bin remains.
TEST_F(ConfigReadProcessTest, TwoFileTransferLoadsTellEachRequesterOnItsOwnWindow) {
    testing_platform::Watchdog watchdog(std::chrono::seconds(120));
    StartStandAlone("");
    PeerProcess first({}, TKV_TEST_CLIENT), second({}, TKV_TEST_CLIENT);
    ASSERT_TRUE(first.Started() && second.Started());
    const std::string firstWindow = PeerProcess::Words(first.Command("window")).at(0);
    const std::string secondWindow = PeerProcess::Words(second.Command("window")).at(0);
    EXPECT_EQ(first.Command("forward 28 1 window 1301 relay"), "ok 0 1");
    EXPECT_EQ(second.Command("forward 28 1 window 1302 relay"), "ok 0 1");
    struct Expected {
        PeerProcess& client;
        std::string window, message;
    } expected[] = {{first, firstWindow, "1301"}, {second, secondWindow, "1302"}};
    for (Expected& e : expected) {
        std::string line;
        ASSERT_TRUE(WaitNoticePumping(e.client, "relay 1043 100 ", &line));
        EXPECT_NE(line.find("window=" + e.window + " message=" + e.message + " header=65535"), std::string::npos)
            << line;
    }
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    for (Expected& e : expected) EXPECT_FALSE(e.client.WaitNotice("relay 1043 ", nullptr, 50));
    EXPECT_FALSE(std::filesystem::exists(Runtime() + "/nvm_ftp.bin"));
}

}  // namespace
}  // namespace trellan
