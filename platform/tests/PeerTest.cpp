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

// A peer that ended before a command reached it: the write fails and says why, the test
// program goes on (no SIGPIPE), and the command's reply is "eof". Ended with a status and by
// a signal; the test does not reap it first in the second case.
TEST(Peer, AWriteToAPeerThatEndedFailsAndSaysWhy) {
    Watchdog dog;
    struct Case {
        const char* end;
        bool reapFirst;
        const char* why;
    };
    for (const Case& c :
         {Case{"exit 4", true, "it exited with status 4"}, Case{"kill-self", false, "it ended by signal 9"}}) {
        SCOPED_TRACE(c.end);
        PeerProcess peer;
        ASSERT_TRUE(peer.Started());
        ASSERT_EQ(peer.Command("echo up"), "ok up");
        ASSERT_TRUE(peer.Send(c.end));
        if (c.reapFirst) {
            ASSERT_NE(peer.Wait(), -1);
        } else {
            // Gone once its output closes; the status is taken by the failed write.
            EXPECT_EQ(peer.Reply(), "eof");
        }
        // Enough to fill the pipe, were anyone still reading it.
        EXPECT_FALSE(peer.Send("echo " + std::string(1 << 17, 'x')));
        EXPECT_NE(peer.LastError().find("Broken pipe"), std::string::npos) << peer.LastError();
        EXPECT_NE(peer.LastError().find(c.why), std::string::npos) << peer.LastError();
        EXPECT_EQ(peer.Command("echo late"), "eof");
        const int status = peer.Wait();
        EXPECT_EQ(c.reapFirst ? WIFEXITED(status) : WIFSIGNALED(status), true);
    }
}

}  // namespace testing_platform
