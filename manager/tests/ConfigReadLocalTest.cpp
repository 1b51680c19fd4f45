// The configuration read over a serial line, end to end: the real Trellan32 on a Local
// connection to the machine peer at the far end of a pseudo-terminal pair (its registry service
// listing services 16, 21, 20 and 4), and a client process that registers for categories 97
// and 98 while the line is still silent. Each time the line comes up the client is told the
// link is established and then that the configuration is read; the queries answer what the
// peer gave.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Helpers.h"
#include "PeerProcess.h"
#include "SpawnedManager.h"

namespace trellan {
namespace {

using test::RunDirs;
using test::SpawnedManager;
using testing_platform::PeerProcess;

std::vector<std::string> QueryWords(PeerProcess& client, const std::string& query) {
    return PeerProcess::Words(client.Command(query));
}

TEST(ConfigReadLocal, EachLinkUpReadsThePeersConfigurationAndTellsTheSubscribers) {
    testing_platform::Watchdog watchdog(std::chrono::seconds(240));
    RunDirs dirs("tkvl");
    PeerProcess machine(dirs.ClientEnv(), TKV_MACHINEPEER, {"--pc-address", "3", "--service-list", "16,21,20,4"});
    ASSERT_TRUE(machine.Started());
    const std::string slave = machine.Reply();
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    EXPECT_EQ(machine.Command("silent on"), "silent");
    // The suite's tables, and a setup file of a Local connection on the peer's line.
    for (const auto& entry : std::filesystem::directory_iterator(TKV_SUITE_DATA))
        if (entry.path().filename() != "tkvsetup32.ini")
            std::filesystem::copy_file(entry.path(), dirs.home + "/" + entry.path().filename().string());
    dirs.WriteSetup(
        "[TKVCORE]\nCancelCommDlg=1\nConnectionType=0\n[PATHSET]\ncsvPath=c:\\\n"
        "[OSTRAND]\nWindow=NORMAL\nKeepMin=0\n[COMPORTS]\nCOM1=" +
        slave + "\n");
    SpawnedManager manager(TKV_TRELLAN32, dirs, dirs.base + "/trellan32.err");
    ASSERT_TRUE(manager.Started());
    ASSERT_TRUE(manager.WaitFor("Trellan32: server listening")) << manager.Err();

    PeerProcess client(dirs.ClientEnv(), TKV_TEST_CLIENT);
    ASSERT_TRUE(client.Started());
    EXPECT_EQ(client.Command("notify window 1201 97 0 relay"), "ok 0 1");
    EXPECT_EQ(client.Command("notify window 1202 98 0 relay"), "ok 0 1");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(machine.Command("silent off"), "listening");
        std::string line;
        ASSERT_TRUE(client.WaitNotice("relay 1026 56 ", &line, 90000)) << manager.Err();
        ASSERT_TRUE(client.WaitNotice("relay 1046 78 ", &line, 90000)) << manager.Err();
        EXPECT_NE(line.find("message=1202"), std::string::npos) << line;

        auto services = QueryWords(client, "query 9");
        ASSERT_EQ(services.size(), 3u);
        EXPECT_EQ(services[1], "1");
        EXPECT_EQ(services[2].substr(0, 40), "0000000400000010000000150000001400000004");
        // Platform 0's version: the zero version the peer's platform manager gives.
        auto version = QueryWords(client, "query 26 00000000");
        ASSERT_EQ(version.size(), 3u);
        EXPECT_EQ(version[1], "1");
        EXPECT_TRUE(version[2] == "-" || version[2].find_first_not_of('0') == std::string::npos) << version[2];
        auto modules = QueryWords(client, "query 3 00000004");
        ASSERT_EQ(modules.size(), 3u);
        EXPECT_EQ(modules[2].substr(0, 32), "00000001000000010000000000000001");
        EXPECT_FALSE(client.WaitNotice("relay 1046 78 ", nullptr, 100)) << "one notice a read";

        if (round == 0) {
            // The peer goes silent: the link is lost; it comes back in the next round.
            EXPECT_EQ(machine.Command("silent on"), "silent");
            ASSERT_TRUE(manager.WaitFor("Trellan32: link lost", std::chrono::seconds(90))) << manager.Err();
        }
    }
    EXPECT_EQ(manager.Terminate(), 0) << manager.Err();
}

}  // namespace
}  // namespace trellan
