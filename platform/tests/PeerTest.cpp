// The peer program itself: it answers in order, reports its identity and ends on command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "Helpers.h"
#include "PeerProcess.h"

namespace testing_platform {

TEST(Peer, AnswersInOrderAndEndsOnCommand) {
    Watchdog dog;
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    auto pid = PeerProcess::Words(peer.Command("pid"));
    ASSERT_EQ(pid.size(), 1u);
    EXPECT_EQ(std::stoi(pid[0]), peer.Pid());
    ASSERT_TRUE(peer.Send("echo one") && peer.Send("nonsense") && peer.Send("echo two"));
    EXPECT_EQ(peer.Reply(), "ok one");
    EXPECT_EQ(peer.Reply(), "err unknown command nonsense");
    EXPECT_EQ(peer.Reply(), "ok two");
    EXPECT_EQ(peer.Command("exit notanumber").rfind("err ", 0), 0u);
    peer.Send("exit 3");
    int status = peer.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace testing_platform
