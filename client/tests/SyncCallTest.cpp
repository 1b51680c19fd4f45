// The synchronous calls (configuration queries and control) and the per-thread result holder,
// against a small manager of this test that answers one query with a record and records what
// each call carried.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Forwarding.h"
#include "Helpers.h"
#include "OrvelXdr.hpp"
#include "SelvaneLibrary.h"
#include "TestLibrary.h"
#include "TrellanDispatch.h"
#include "TrellanRpcInterface.h"
#include "XdrSamples.hpp"
#include "platform/Rpc.h"
#include "platform/Thread.h"

namespace {

using namespace orvelxdr;
using ServiceListHolder = selvane::ResultHolder<ServiceIdList, &orvelxdr::XdrServiceIdList>;

// As the library declares its holders: one per thread.
thread_local ServiceListHolder t_serviceList;

// Answers query 9 with a service list (TRUE), every other query and control FALSE unless told.
class QueryManager final : public trellan::TrellanRoutines {
public:
    bool QueryConfiguration(const platform::rpc::Caller&, trellan::ReplyRecord& record,
                            std::uint16_t subOperation) override {
        std::lock_guard g(lock);
        arrived.push_back(record);
        subOperations.push_back(subOperation);
        if (subOperation != 9 || !answering) return false;
        record.fill(0);
        ServiceIdList list{};
        std::uint32_t* ids = XdrAllocSeq(list, 3);
        ids[0] = 7, ids[1] = 18, ids[2] = next++;
        XdrEncodeChecked(&orvelxdr::XdrServiceIdList, &list, record.data());
        XdrFreeRecord(&orvelxdr::XdrServiceIdList, &list);
        return true;
    }
    bool Control(const platform::rpc::Caller&, trellan::ReplyRecord& record, std::uint16_t subOperation) override {
        std::lock_guard g(lock);
        arrived.push_back(record);
        subOperations.push_back(subOperation);
        return subOperation == 8;
    }

    std::mutex lock;
    std::vector<trellan::ReplyRecord> arrived;
    std::vector<std::uint16_t> subOperations;
    std::atomic<bool> answering{true};
    std::uint32_t next = 100;
};

class SyncCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(library.Start(false));
    }
    void TearDown() override {
        library.Reset();
        server.Stop();
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(60)};
    QueryManager routines;
    selvane_test::ServedRoutines server{routines};
    selvane_test::InstalledLibrary library;
};

TEST_F(SyncCallTest, AControlCallCarriesItsArgumentInARecordArrayOfItsOwn) {
    std::uint32_t on = 1;
    trellan::ReplyRecord answer;
    answer.fill(0xee);
    EXPECT_TRUE(selvane::SyncCall(*library, trellan::kTrellanControl, 8, &orvelxdr::XdrBoolean, &on, &answer));
    EXPECT_FALSE(selvane::SyncCall(*library, trellan::kTrellanControl, 9, &orvelxdr::XdrBoolean, &on, &answer));
    EXPECT_EQ(answer, trellan::ReplyRecord{}) << "a FALSE answer leaves nothing behind";
    // Without an argument the array goes zeroed.
    EXPECT_FALSE(selvane::SyncCall(*library, trellan::kTrellanControl, 10, nullptr, nullptr, &answer));
    std::lock_guard g(routines.lock);
    ASSERT_EQ(routines.arrived.size(), 3u);
    trellan::ReplyRecord expected{};
    expected[3] = 1;  // the Boolean, big-endian, from the first byte
    EXPECT_EQ(routines.arrived[0], expected);
    EXPECT_EQ(routines.subOperations, (std::vector<std::uint16_t>{8, 9, 10}));
    EXPECT_EQ(routines.arrived[2], trellan::ReplyRecord{});
}

TEST_F(SyncCallTest, AnArgumentThatDoesNotEncodeWholeIsNotSent) {
    PINNumber nullPin = nullptr;
    trellan::ReplyRecord answer{};
    EXPECT_FALSE(selvane::SyncCall(*library, trellan::kTrellanControl, 2, &orvelxdr::XdrPINNumber, &nullPin, &answer));
    EXPECT_FALSE(selvane::SyncCall(*library, trellan::kTrellanQueryConfiguration, 40000, nullptr, nullptr, &answer));
    EXPECT_FALSE(selvane::SyncCall(*library, trellan::kTrellanFetchReply, 0, nullptr, nullptr, &answer));
    std::lock_guard g(routines.lock);
    EXPECT_TRUE(routines.arrived.empty());
}

TEST_F(SyncCallTest, AHolderKeepsTheLastAnswerOfItsThreadAndReleasesTheOneBefore) {
    ServiceListHolder holder;
    ServiceIdList* first = selvane::QueryIntoHolder(*library, holder, 9, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->count, 3u);
    EXPECT_EQ(first->items[2], 100u);
    ServiceIdList* second = selvane::QueryIntoHolder(*library, holder, 9, nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->items[2], 101u);  // the first answer was released (LSan holds the test to it)
    // A FALSE answer empties the holder, and the next call releases nothing.
    routines.answering = false;
    EXPECT_EQ(selvane::QueryIntoHolder(*library, holder, 9, nullptr, nullptr), nullptr);
    EXPECT_FALSE(holder.HoldsData());
    EXPECT_EQ(holder.Record(), nullptr);
    EXPECT_EQ(selvane::QueryIntoHolder(*library, holder, 9, nullptr, nullptr), nullptr);
    // No manager: the same.
    routines.answering = true;
    ASSERT_NE(selvane::QueryIntoHolder(*library, holder, 9, nullptr, nullptr), nullptr);
    ASSERT_TRUE(library->Unbind());
    EXPECT_EQ(selvane::QueryIntoHolder(*library, holder, 9, nullptr, nullptr), nullptr);
    EXPECT_FALSE(holder.HoldsData());
}

TEST_F(SyncCallTest, EachThreadHasItsOwnHolderReleasedWhenTheThreadEnds) {
    ServiceListHolder& holder = t_serviceList;
    ServiceIdList* mine = selvane::QueryIntoHolder(*library, holder, 9, nullptr, nullptr);
    ASSERT_NE(mine, nullptr);
    const std::uint32_t myLast = mine->items[2];
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Left holding data when the thread ends: the holder's destructor releases it.
            if (selvane::QueryIntoHolder(*library, t_serviceList, 9, nullptr, nullptr)) ++answered;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(answered.load(), 4);
    EXPECT_EQ(mine, holder.Record());
    EXPECT_EQ(mine->items[2], myLast) << "another thread's query touched this thread's answer";
    holder.Release();
}

}  // namespace
