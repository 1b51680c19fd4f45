// A hundred peer processes at once, each calling the test interface served here and posting a
// burst to a thread of this process: every call answered with its own values, every post
// counted, and each sender's posts in the order it made them. Nothing is timed; every wait is
// bounded and the peers end by pid whatever happens.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "PeerProcess.h"
#include "RpcTestInterface.h"
#include "platform/Rpc.h"

namespace testing_platform {
namespace {

using namespace platform::rpc;
using namespace rpc_test;

constexpr int kPeers = 100;
constexpr int kPostsEach = 50;
constexpr UINT kLoadPost = WM_USER + 40;
constexpr int kReplyMs = 120000;  // generous: a hundred sanitised processes on a loaded machine

// A thread of this process that counts the posts of each sending process, and how many of them
// broke that sender's order (wParam is the sender's sequence number).
class Tally {
public:
    Tally() {
        thread_.Start([this] {
            MSG m;
            while (GetMessage(&m, 0, 0, 0) > 0) {
                if (m.message != kLoadPost) continue;
                std::lock_guard g(lock_);
                Sender& s = senders_[platform::MessageSenderProcess()];
                if (m.wParam != s.next) ++outOfOrder_;
                s.next = m.wParam + 1;
                ++s.count;
                ++total_;
                cv_.notify_all();
            }
        });
    }
    ~Tally() {
        PostThreadMessage(thread_.Id(), WM_QUIT, 0, 0);
        thread_.Join(20000);
    }
    DWORD tid() const { return thread_.Id(); }

    bool WaitTotal(int n) {
        std::unique_lock l(lock_);
        return cv_.wait_for(l, std::chrono::milliseconds(kReplyMs), [&] { return total_ >= n; });
    }
    int Count(DWORD pid) {
        std::lock_guard g(lock_);
        auto it = senders_.find(pid);
        return it == senders_.end() ? 0 : it->second.count;
    }
    int OutOfOrder() {
        std::lock_guard g(lock_);
        return outOfOrder_;
    }
    int Total() {
        std::lock_guard g(lock_);
        return total_;
    }

private:
    struct Sender {
        WPARAM next = 0;
        int count = 0;
    };
    std::mutex lock_;
    std::condition_variable cv_;
    std::map<DWORD, Sender> senders_;
    int outOfOrder_ = 0;
    int total_ = 0;
    platform::Thread thread_;
};

TEST(CrossProcessLoad, AHundredPeersCallAndPostAtOnceAndNothingIsLostOrReordered) {
    Watchdog dog(std::chrono::seconds(300));
    testing_platform::TakeForeignPosts takeForeign;  // the peers' posts are what it counts
    TestService service;
    service.ReleaseAll();  // kBlock answers its tag at once
    RpcServer server(TestInterface(), service.Routines());
    std::string why;
    ASSERT_TRUE(server.Bind(&why)) << why;
    platform::Thread listener;
    listener.Start([&] { server.Listen(); });
    struct StopOnExit {
        RpcServer& server;
        platform::Thread& listener;
        ~StopOnExit() {
            server.StopListening();
            listener.Join(INFINITE);
        }
    } stop{server, listener};
    Tally tally;

    // Each peer: a call, its burst, two more calls, all queued at once so that the hundred run
    // side by side; far more callers than the server's twenty places for other processes.
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<PeerProcess>());
        ASSERT_TRUE(peers.back()->Started()) << "peer " << i;
    }
    const std::string burst = "burst thread " + std::to_string(tally.tid()) + " 1 " + std::to_string(kPostsEach) + " " +
                              std::to_string(kLoadPost);
    auto tag = [](int peer, int call) { return std::to_string(peer * 10 + call + 1); };
    for (int i = 0; i < kPeers; ++i) {
        PeerProcess& p = *peers[i];
        ASSERT_TRUE(p.Send("pid"));
        ASSERT_TRUE(p.Send("rpc-call 2 " + tag(i, 0)));
        ASSERT_TRUE(p.Send(burst));
        ASSERT_TRUE(p.Send("rpc-call 2 " + tag(i, 1)));
        ASSERT_TRUE(p.Send("rpc-call 2 " + tag(i, 2)));
    }

    const std::string ok = std::to_string(static_cast<int>(Status::Ok));
    std::vector<DWORD> pids;
    for (int i = 0; i < kPeers; ++i) {
        PeerProcess& p = *peers[i];
        auto pid = PeerProcess::Words(p.Reply(kReplyMs));
        ASSERT_EQ(pid.size(), 1u) << "peer " << i;
        pids.push_back(static_cast<DWORD>(std::stoul(pid[0])));
        for (int call = 0; call < 3; ++call) {
            if (call == 1) {
                EXPECT_EQ(p.Reply(kReplyMs), "ok " + std::to_string(kPostsEach)) << "peer " << i;
            }
            auto words = PeerProcess::Words(p.Reply(kReplyMs));
            ASSERT_EQ(words.size(), 2u) << "peer " << i << " call " << call;
            EXPECT_EQ(words[0], ok) << "peer " << i << " call " << call;
            EXPECT_EQ(words[1], tag(i, call)) << "peer " << i << " call " << call;
        }
    }

    ASSERT_TRUE(tally.WaitTotal(kPeers * kPostsEach)) << tally.Total() << " posts counted";
    EXPECT_EQ(tally.Total(), kPeers * kPostsEach);
    EXPECT_EQ(tally.OutOfOrder(), 0);
    for (int i = 0; i < kPeers; ++i) EXPECT_EQ(tally.Count(pids[i]), kPostsEach) << "peer " << i;
    EXPECT_EQ(service.Runs(), static_cast<unsigned>(kPeers * 3));
    // Every place is free again once the last reply has gone out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs);
    auto busy = [&] {
        const auto a = server.CurrentActivity();
        return a.foreignRunning + a.foreignWaiting;
    };
    while (busy() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(busy(), 0u);
}

}  // namespace
}  // namespace testing_platform
