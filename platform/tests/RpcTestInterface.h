#pragma once
// The local RPC transport's test interface: every parameter kind and direction, a null procedure,
// one that blocks until released, one that calls back into its own server, one that sends to a
// window the caller names, one that throws, and a counter of routine runs. The tests, the peer
// program and the fuzz target (its table only) share it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Rpc.h"

namespace testing_platform::rpc_test {

enum Proc : std::uint16_t {
    kNull = 0,          // nothing in, nothing out
    kKinds = 1,         // every kind and direction (below)
    kBlock = 2,         // [in] long tag; blocks until released; result: the tag, 0 when never released
    kCallBack = 3,      // calls kNull on its own server; result: that call's Status
    kSendToWindow = 4,  // [in] long hwnd, long message, long wParam; result: SendMessage's answer
    kCount = 5,         // result: routine runs so far (kCount itself not counted)
    kThrow = 6,         // throws
};

// kKinds, parameters in order:
//   0 long, 1 small, 2 enum16, 3 bytes[1024], 4 string           [in]
//   5 long, 6 small, 7 enum16, 8 bytes[1047]                      [in, out]
//   9 long, 10 small, 11 enum16, 12 bytes[1047]                   [out]
//   13 string                                                     [in]
// The routine echoes: out 9..11 = in 0..2, out 12 = in 3 followed by 23 bytes 0xA5; in-out
// 5..7 each plus one, 8 reversed; result (long): the two strings' lengths, first * 10000 + second.
inline constexpr std::uint32_t kXdrSize = 1024;
inline constexpr std::uint32_t kRecordSize = 1047;

const platform::rpc::Interface& TestInterface();

// The routines and what they saw.
class TestService {
public:
    TestService();
    ~TestService();
    std::map<std::uint16_t, platform::rpc::Routine> Routines();

    unsigned Runs() const { return runs_.load(); }
    unsigned Entered() const;  // kBlock calls that have started
    std::vector<std::int64_t> EnteredTags() const;
    void Release(unsigned n);  // lets n blocked calls (present or to come) return
    void ReleaseAll();         // every blocked call, and every later one at once
    platform::rpc::Caller LastCaller() const;
    std::vector<platform::rpc::Value> LastKinds() const;

private:
    std::atomic<unsigned> runs_{0};
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::int64_t> entered_;
    unsigned releases_ = 0;
    bool releaseAll_ = false;
    platform::rpc::Caller lastCaller_;
    std::vector<platform::rpc::Value> lastKinds_;
    std::unique_ptr<platform::rpc::RpcClient> loopback_;
};

}  // namespace testing_platform::rpc_test
