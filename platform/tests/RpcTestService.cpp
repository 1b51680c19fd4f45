// The test interface's routines (RpcTestInterface.h).
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "RpcTestInterface.h"
#include "platform/Messages.h"

namespace testing_platform::rpc_test {

using platform::rpc::Caller;
using platform::rpc::Routine;
using platform::rpc::Value;

// Implements the procedures of the test interface and records what they saw, so a test can check
// both ends of a call. Routines() returns the map from procedure number to routine; its lambdas
// hold this, so the service must outlive whatever runs them. One mutex guards the records and the
// release state, while the run counter is atomic. A kBlock call waits on the condition variable
// until Release or ReleaseAll lets it go.
TestService::TestService() : loopback_(std::make_unique<platform::rpc::RpcClient>(TestInterface())) {}

TestService::~TestService() { ReleaseAll(); }

unsigned TestService::Entered() const {
    std::lock_guard g(lock_);
    return static_cast<unsigned>(entered_.size());
}

std::vector<std::int64_t> TestService::EnteredTags() const {
    std::lock_guard g(lock_);
    return entered_;
}

// Adds n permits that stay until used: Release(2) with three calls blocked lets two return, and
// Release(1) before any call lets the next one straight through. All waiters are woken because n
// may exceed one; those that find no permit wait again.
void TestService::Release(unsigned n) {
    {
        std::lock_guard g(lock_);
        releases_ += n;
    }
    cv_.notify_all();
}

void TestService::ReleaseAll() {
    {
        std::lock_guard g(lock_);
        releaseAll_ = true;
    }
    cv_.notify_all();
}

Caller TestService::LastCaller() const {
    std::lock_guard g(lock_);
    return lastCaller_;
}

std::vector<Value> TestService::LastKinds() const {
    std::lock_guard g(lock_);
    return lastKinds_;
}

std::map<std::uint16_t, Routine> TestService::Routines() {
    // Counts before running, so a routine that blocks or throws is still counted. The lock is
    // dropped before r runs, since routines take the same non-recursive mutex themselves.
    auto counted = [this](Routine r) {
        return [this, r](const Caller& c, std::vector<Value>& p, Value& result) {
            ++runs_;
            {
                std::lock_guard g(lock_);
                lastCaller_ = c;
            }
            r(c, p, result);
        };
    };
    std::map<std::uint16_t, Routine> m;
    m[kNull] = counted([](const Caller&, std::vector<Value>&, Value&) {});
    m[kKinds] = counted([this](const Caller&, std::vector<Value>& p, Value& result) {
        {
            std::lock_guard g(lock_);
            // Copied before the echoes below overwrite p, so LastKinds() shows the values as they
            // arrived.
            lastKinds_ = p;
        }
        p[9].number = p[0].number;
        p[10].number = p[1].number;
        p[11].number = p[2].number;
        // The copy does not grow its target: p[12] must already hold kRecordSize bytes.
        std::copy(p[3].bytes.begin(), p[3].bytes.end(), p[12].bytes.begin());
        std::fill(p[12].bytes.begin() + kXdrSize, p[12].bytes.end(), 0xA5);
        p[5].number += 1;
        p[6].number += 1;
        p[7].number += 1;
        std::reverse(p[8].bytes.begin(), p[8].bytes.end());
        // Lengths 12 and 5 give 120005; the second must stay below 10000 to be read back apart
        // from the first.
        result.number = static_cast<std::int64_t>(p[4].text.size() * 10000 + p[13].text.size());
    });
    // Bounded, so a test that fails before releasing still ends; the watchdog is far shorter.
    m[kBlock] = counted([this](const Caller&, std::vector<Value>& p, Value& result) {
        std::unique_lock l(lock_);
        entered_.push_back(p[0].number);
        const bool released =
            cv_.wait_for(l, std::chrono::seconds(90), [this] { return releaseAll_ || releases_ > 0; });
        // Uses up one permit, still under the lock, so no two calls share it. After ReleaseAll
        // permits no longer matter.
        if (released && !releaseAll_) --releases_;
        result.number = released ? p[0].number : 0;
    });
    m[kCallBack] = counted([this](const Caller&, std::vector<Value>&, Value& result) {
        std::vector<Value> none;
        result.number = static_cast<std::int64_t>(loopback_->Call(kNull, none));
    });
    m[kSendToWindow] = counted([](const Caller&, std::vector<Value>& p, Value& result) {
        result.number = SendMessage(static_cast<HWND>(p[0].number), static_cast<UINT>(p[1].number),
                                    static_cast<WPARAM>(p[2].number), 0);
    });
    // Left out of counted, so asking for the count changes neither it nor the last caller.
    m[kCount] = [this](const Caller&, std::vector<Value>&, Value& result) { result.number = runs_.load(); };
    m[kThrow] = counted([](const Caller&, std::vector<Value>&, Value&) { throw std::runtime_error("as asked"); });
    return m;
}

}  // namespace testing_platform::rpc_test
