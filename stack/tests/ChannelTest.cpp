// Channels: bounded queues that drop on overflow and trace it once per episode, the event they
// fire, closing, and the server task built on one.
#include <gtest/gtest.h>

#include <memory>

#include "runtime/Channel.h"
#include "runtime/ServerTask.h"
#include "tests/TestSupport.h"

namespace tkv::test {
namespace {

using Log = std::vector<std::string>;
// The channel's name follows this prefix in the overflow trace.
const std::string kDropped = "*** Messages being DELETED in Channel ";

// Put numbers messages from 0 in the order they are queued, so a test can check order by id.
// Channels local to a test are gone by the time TearDown runs, so a message still live there was
// freed by nobody.
class ChannelTest : public ::testing::Test, protected RuntimeFixture {
protected:
    void SetUp() override { CountedMessage::live = 0; }
    void TearDown() override { EXPECT_EQ(CountedMessage::live, 0) << "a message leaked"; }
    void Put(Channel& channel, int n) {
        for (int i = 0; i < n; ++i) channel.Put(new CountedMessage(next++));
    }
    // Takes ownership of the message, so it is freed on return. Returns -1 when the channel is
    // empty, which no id handed out by Put can equal.
    int TakeId(Channel& channel) {
        std::unique_ptr<Message> message(channel.Get());
        return message ? static_cast<CountedMessage&>(*message).id : -1;
    }
    int next = 0;
};

TEST_F(ChannelTest, OverflowIsTracedOncePerEpisode) {
    Channel channel(runtime, "tx", 25);
    struct Step {
        const char* what;
        int puts;
        int gets;
        std::uint32_t count;
        size_t traces;
    };
    // The steps share one channel, so each starts from the count the last one left, and the trace
    // count is cumulative. The limit is 2 * 25 = 50. Falling to 49 does not end an overflow
    // episode, so the two puts that follow fill the channel to 50 and drop one message without a
    // trace. Falling to 48 does end it, and the next drop adds the second trace.
    const Step steps[] = {
        {"50 fit: twice the capacity", 50, 0, 50, 0},   {"the 51st is dropped and traced", 1, 0, 50, 1},
        {"the 52nd is dropped silently", 1, 0, 50, 1},  {"one Get at the limit keeps the episode going", 0, 1, 49, 1},
        {"refill and drop: still silent", 2, 0, 50, 1}, {"two Gets end the episode", 0, 2, 48, 1},
        {"refill to the limit: no drop", 2, 0, 50, 1},  {"the next drop is traced again", 1, 0, 50, 2},
    };
    for (const Step& step : steps) {
        Put(channel, step.puts);
        for (int i = 0; i < step.gets; ++i) delete channel.Get();
        EXPECT_EQ(channel.count(), step.count) << step.what;
        // Live messages equal to queued ones show that a dropped message is deleted at once.
        EXPECT_EQ(CountedMessage::live, static_cast<int>(step.count)) << step.what;
        EXPECT_EQ(link.Texts().size(), step.traces) << step.what;
    }
    EXPECT_EQ(link.Texts(), (Log{kDropped + "tx", kDropped + "tx"}));
}

TEST_F(ChannelTest, KeepsOrderAndGetOnEmptyLeavesTheCountAlone) {
    Channel channel(runtime, "c", 4);
    EXPECT_EQ(channel.Get(), nullptr);
    EXPECT_EQ(channel.count(), 0u);
    Put(channel, 1);
    EXPECT_EQ(channel.count(), 1u);
    Put(channel, 2);
    EXPECT_EQ(TakeId(channel), 0);
    EXPECT_EQ(TakeId(channel), 1);
    EXPECT_EQ(TakeId(channel), 2);
    EXPECT_EQ(TakeId(channel), -1);
    EXPECT_EQ(channel.count(), 0u);
}

// The limit here is 2 * 65535 = 131070, so 70000 messages fit. A count cut to 16 bits would read
// 70000 - 65536 = 4464.
TEST_F(ChannelTest, ServerSizedChannelNeverDropsBeyondASixteenBitCount) {
    Channel channel(runtime, "server", 65535);
    const int n = 70000;  // more than a 16-bit count can hold
    Put(channel, n);
    EXPECT_EQ(channel.count(), static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(TakeId(channel), i);
    EXPECT_EQ(channel.Get(), nullptr);
    EXPECT_TRUE(link.Texts().empty());
}

TEST_F(ChannelTest, PutFiresTheEventInsidePutWhenOneWasAskedFor) {
    Channel channel(runtime, "c", 4);
    Put(channel, 1);  // no event yet: nothing to fire
    Log log;
    ProbeTask monitor(runtime, "monitor", log);
    Event& event = channel.MessageAvailable();
    // Asking again returns the same event, so several callers can share it.
    EXPECT_EQ(&event, &channel.MessageAvailable());
    EXPECT_EQ(event.name(), "message available");
    monitor.Attach(event, 4);
    monitor.Start();
    std::vector<int> seen;
    // Drains until Get returns nullptr. The single reaction thus collects message 0, queued before
    // the event existed, as well as message 1, whose Put fired it.
    monitor.onReact = [&](int) {
        while (Message* m = channel.Get()) {
            seen.push_back(static_cast<CountedMessage*>(m)->id);
            delete m;
        }
    };
    Put(channel, 1);
    EXPECT_EQ(log, (Log{"monitor:4"}));
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

// The monitor is declared outside the inner block so that it outlives the channel and its event.
TEST_F(ChannelTest, ClosingDeletesQueuedMessagesAndTheEvent) {
    Log log;
    ProbeTask monitor(runtime, "monitor", log);
    {
        Channel channel(runtime, "closing", 4);
        monitor.Attach(channel.MessageAvailable(), 1);
        monitor.Start();
        channel.Get();  // nothing queued, nothing fired
        Put(channel, 3);
        // The monitor never takes a message, yet each Put fires: three puts, three reactions.
        EXPECT_EQ(log.size(), 3u);
    }
    EXPECT_EQ(CountedMessage::live, 0);
    EXPECT_EQ(link.Texts(), (Log{"Destructing an event that has active triggers: message available"}));
    // The monitor outlives the channel's event and is stopped and deleted without harm.
}

TEST_F(ChannelTest, ReactionMayDeleteTheChannelItWasWokenBy) {
    auto channel = std::make_unique<Channel>(runtime, "c", 4);
    Log log;
    ProbeTask monitor(runtime, "monitor", log);
    monitor.Attach(channel->MessageAvailable(), 1);
    monitor.Start();
    monitor.onReact = [&](int) {
        // Goes idle first, so the event is not destroyed with an active trigger.
        monitor.Deactivate();
        channel.reset();
    };
    // The reaction empties the unique_ptr while this Put is still running, so Put must not touch
    // the channel once it has fired. The queued message goes with the channel, which the leak
    // check in TearDown confirms.
    Channel* raw = channel.get();
    raw->Put(new CountedMessage);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(log, (Log{"monitor:1"}));
}

class EchoServer : public ServerTask {
public:
    // 65535 is the channel's capacity; the 100 and 1024 around it are the unused priority and
    // stack size.
    EchoServer(Runtime& runtime, std::vector<int>& answered)
        : ServerTask(runtime, "echo", 100, 65535, 1024), answered_(answered) {}
    // Returns as soon as the channel is empty rather than waiting for more, so the test can call
    // it directly on its own thread.
    void Run() override {
        while (Message* m = channel().Get()) {
            answered_.push_back(static_cast<CountedMessage*>(m)->id);
            delete m;
        }
    }

private:
    std::vector<int>& answered_;
};

TEST_F(ChannelTest, ServerTaskDrainsItsChannelAndClosesItOnDelete) {
    std::vector<int> answered;
    auto server = std::make_unique<EchoServer>(runtime, answered);
    EXPECT_EQ(server->channel().name(), "echo");
    EXPECT_EQ(server->channel().capacity(), 65535);
    Put(server->channel(), 2);
    server->Run();
    EXPECT_EQ(answered, (std::vector<int>{0, 1}));
    Put(server->channel(), 2);  // left unanswered: deleted with the server
    server.reset();
    EXPECT_EQ(CountedMessage::live, 0);
}

}  // namespace
}  // namespace tkv::test
