#pragma once
// FakeManager: the interface manager's server side in the test process, from the same
// procedure table and dispatch as the real one (TrellanRpcInterface, TrellanDispatch), with
// TrellanRoutines that record every call and answer as the test scripted.
//
// Each procedure can answer (a fixed value, or one computed from the call), fail (the routine
// throws: the client sees the call fail), stall (the routine blocks until Release or the
// fake's end) or drop (answer TRUE and post nothing back). Registration and forwarding calls
// that match a row of the relay table are answered with a relay message posted to the caller's
// relay thread, its record (header and payload) kept under a key until TrellanFetchReply takes
// it, as the manager's pending-request queues do.
//
// Every wait here is bounded (real time): a test that waits for a call that never comes fails
// instead of hanging.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TrellanDispatch.h"
#include "TrellanRelay.h"
#include "TrellanRoutines.h"
#include "TrellanRpcInterface.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Rpc.h"
#include "platform/Thread.h"

namespace selvane_test {

class FakeManager final : public trellan::TrellanRoutines {
public:
    enum class Behaviour { Answer, Fail, Stall, Drop };

    // One call as the server saw it.
    struct Call {
        std::uint16_t procedure = 0;
        trellan::RequestArgs args;         // args.buffer points into buffer (or is null)
        std::vector<std::uint8_t> buffer;  // the 1024 bytes, for the procedures that carry them
        platform::rpc::Caller caller;
        std::uint64_t atMs = 0;  // the platform clock when it arrived
    };

    // A relay table row: a registration or forwarding call of (procedure, subOperation) is
    // answered with relay message `relayMessage`, header value `header` and `payload`.
    struct RelayRow {
        std::uint16_t procedure = 0;
        std::uint16_t subOperation = 0;
        std::uint32_t relayMessage = 0;
        std::uint32_t header = trellan::kHeaderResult;
        std::vector<std::uint8_t> payload;  // at most kPayloadSize bytes
    };

    explicit FakeManager(const platform::rpc::Interface& iface = trellan::TrellanRpcInterface())
        : server_(iface, trellan::TrellanDispatch(*this)) {}

    ~FakeManager() { Stop(); }

    // Binds the interface's socket and serves it on a thread of its own.
    bool Start(std::string* reason = nullptr) {
        if (!server_.Bind(reason)) return false;
        return thread_.Start([this] { server_.Listen(); });
    }
    // Ends every stall, stops serving and waits for the server thread.
    void Stop() {
        Release();
        if (thread_.Running()) {
            server_.StopListening();
            thread_.Join();
        }
    }

    // Scripting. An answer is the Boolean or the count the procedure returns.
    void SetBehaviour(std::uint16_t procedure, Behaviour behaviour) {
        std::lock_guard g(lock_);
        behaviour_[procedure] = behaviour;
    }
    void SetAnswer(std::uint16_t procedure, std::int64_t answer) {
        std::lock_guard g(lock_);
        answers_[procedure] = [answer](const Call&) { return answer; };
    }
    void SetAnswer(std::uint16_t procedure, std::function<std::int64_t(const Call&)> answer) {
        std::lock_guard g(lock_);
        answers_[procedure] = std::move(answer);
    }
    void AddRelayRow(RelayRow row) {
        std::lock_guard g(lock_);
        relayRows_.push_back(std::move(row));
    }
    // Ends every stall now and from now on (the stalled calls then fail).
    void Release() {
        std::lock_guard g(lock_);
        released_ = true;
        cv_.notify_all();
    }
    // The client count AddClient and RemoveClient move, when no answer is scripted for them.
    void SetClientCount(std::int32_t count) {
        std::lock_guard g(lock_);
        clients_ = count;
    }
    std::int32_t ClientCount() const {
        std::lock_guard g(lock_);
        return clients_;
    }

    // What arrived.
    std::vector<Call> Calls() const {
        std::lock_guard g(lock_);
        return calls_;
    }
    std::vector<Call> CallsOf(std::uint16_t procedure) const {
        std::lock_guard g(lock_);
        std::vector<Call> out;
        for (const Call& c : calls_)
            if (c.procedure == procedure) out.push_back(c);
        return out;
    }
    std::size_t CountOf(std::uint16_t procedure) const { return CallsOf(procedure).size(); }
    // Waits (real time, bounded) until count calls of procedure have arrived.
    bool WaitForCalls(std::uint16_t procedure, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock l(lock_);
        return cv_.wait_for(l, limit, [&] {
            std::size_t n = 0;
            for (const Call& c : calls_) n += c.procedure == procedure;
            return n >= count;
        });
    }
    // Records kept for fetching, by key.
    std::size_t PendingRecords() const {
        std::lock_guard g(lock_);
        return records_.size();
    }

    // Posts a record to a relay thread as the manager does: kept under a fresh key, the key as
    // lParam. Returns the key (0 when the header does not fit or the post failed).
    std::uint32_t PostRecord(DWORD relayThread, std::uint32_t relayMessage, const trellan::ReplyHeader& header,
                             const std::vector<std::uint8_t>& payload) {
        trellan::ReplyRecord record{};
        if (!trellan::WriteReplyHeader(record, header)) return 0;
        if (!payload.empty())
            std::memcpy(record.data() + trellan::kPayloadOffset, payload.data(),
                        std::min(payload.size(), trellan::kPayloadSize));
        std::uint32_t key;
        {
            std::lock_guard g(lock_);
            key = nextKey_++;
            records_[key] = record;
        }
        if (!PostThreadMessage(relayThread, relayMessage, 0, static_cast<LPARAM>(key))) {
            std::lock_guard g(lock_);
            records_.erase(key);
            return 0;
        }
        return key;
    }

    // --- TrellanRoutines ---------------------------------------------------------------------
    bool Register(const platform::rpc::Caller& caller, std::uint16_t procedure,
                  const trellan::RequestArgs& args) override {
        return Request(caller, procedure, args);
    }
    bool Forward(const platform::rpc::Caller& caller, std::uint16_t procedure,
                 const trellan::RequestArgs& args) override {
        return Request(caller, procedure, args);
    }
    bool QueryConfiguration(const platform::rpc::Caller& caller, trellan::ReplyRecord& record,
                            std::uint16_t subOperation) override {
        trellan::RequestArgs args;
        args.subOperation = subOperation;
        return Answer(Record(caller, trellan::kTrellanQueryConfiguration, args, record.data(), record.size()), 0) != 0;
    }
    bool Control(const platform::rpc::Caller& caller, trellan::ReplyRecord& record,
                 std::uint16_t subOperation) override {
        trellan::RequestArgs args;
        args.subOperation = subOperation;
        return Answer(Record(caller, trellan::kTrellanControl, args, record.data(), record.size()), 0) != 0;
    }
    bool FetchReply(const platform::rpc::Caller& caller, trellan::ReplyRecord& out, std::uint32_t key) override {
        trellan::RequestArgs args;
        args.relayThread = key;
        const Call call = Record(caller, trellan::kTrellanFetchReply, args, nullptr, 0);
        out.fill(0);
        std::unique_lock l(lock_);
        auto it = records_.find(key);
        if (it == records_.end()) return false;
        out = it->second;
        records_.erase(it);
        l.unlock();
        return Answer(call, 1) != 0;
    }
    std::int32_t AddClient(const platform::rpc::Caller& caller) override {
        const Call call = Record(caller, trellan::kTrellanAddClient, {}, nullptr, 0);
        std::unique_lock l(lock_);
        if (!answers_.count(call.procedure)) {
            l.unlock();
            Answer(call, 0);  // behaviour only
            std::lock_guard g(lock_);
            return ++clients_;
        }
        l.unlock();
        return static_cast<std::int32_t>(Answer(call, 0));
    }
    std::int32_t RemoveClient(const platform::rpc::Caller& caller) override {
        const Call call = Record(caller, trellan::kTrellanRemoveClient, {}, nullptr, 0);
        std::unique_lock l(lock_);
        if (!answers_.count(call.procedure)) {
            l.unlock();
            Answer(call, 0);
            std::lock_guard g(lock_);
            return --clients_;
        }
        l.unlock();
        return static_cast<std::int32_t>(Answer(call, 0));
    }
    bool CloseCall(const platform::rpc::Caller& caller) override {
        return Answer(Record(caller, trellan::kTrellanCloseCall, {}, nullptr, 0), 1) != 0;
    }
    std::int32_t GetClientCount(const platform::rpc::Caller& caller) override {
        Record(caller, trellan::kTrellanGetClientCount, {}, nullptr, 0);
        return ClientCount();
    }
    bool Ping(const platform::rpc::Caller& caller) override {
        return Answer(Record(caller, trellan::kTrellanPing, {}, nullptr, 0), 1) != 0;
    }

private:
    Call Record(const platform::rpc::Caller& caller, std::uint16_t procedure, const trellan::RequestArgs& args,
                const std::uint8_t* bytes, std::size_t size) {
        Call call;
        call.procedure = procedure;
        call.args = args;
        call.caller = caller;
        call.atMs = platform::CurrentClock().NowMs();
        if (bytes) call.buffer.assign(bytes, bytes + size);
        std::lock_guard g(lock_);
        calls_.push_back(call);
        calls_.back().args.buffer = calls_.back().buffer.empty() ? nullptr : calls_.back().buffer.data();
        cv_.notify_all();
        return call;
    }

    // Applies the procedure's behaviour; the scripted answer, else fallback.
    std::int64_t Answer(const Call& call, std::int64_t fallback) {
        std::unique_lock l(lock_);
        const Behaviour behaviour = behaviour_.count(call.procedure) ? behaviour_[call.procedure] : Behaviour::Answer;
        if (behaviour == Behaviour::Stall) {
            cv_.wait_for(l, std::chrono::seconds(60), [this] { return released_; });
            throw std::runtime_error("fake manager: stalled call released");
        }
        if (behaviour == Behaviour::Fail) throw std::runtime_error("fake manager: scripted failure");
        auto it = answers_.find(call.procedure);
        if (it == answers_.end()) return fallback;
        auto answer = it->second;
        l.unlock();
        return answer(call);
    }

    bool Request(const platform::rpc::Caller& caller, std::uint16_t procedure, const trellan::RequestArgs& args) {
        const Call call = Record(caller, procedure, args, args.buffer, args.buffer ? trellan::kXdrBufferSize : 0);
        const std::int64_t answer = Answer(call, 1);
        std::vector<RelayRow> rows;
        {
            std::lock_guard g(lock_);
            if (behaviour_.count(procedure) && behaviour_[procedure] == Behaviour::Drop) return true;
            for (const RelayRow& row : relayRows_)
                if (row.procedure == procedure && row.subOperation == args.subOperation) rows.push_back(row);
        }
        if (answer)
            for (const RelayRow& row : rows)
                PostRecord(args.relayThread, row.relayMessage, {args.replyWindow, args.replyMessage, row.header},
                           row.payload);
        return answer != 0;
    }

    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    std::map<std::uint16_t, Behaviour> behaviour_;
    std::map<std::uint16_t, std::function<std::int64_t(const Call&)>> answers_;
    std::vector<RelayRow> relayRows_;
    std::map<std::uint32_t, trellan::ReplyRecord> records_;
    std::uint32_t nextKey_ = 1;
    std::int32_t clients_ = 0;
    bool released_ = false;

    platform::rpc::RpcServer server_;
    platform::Thread thread_;
};

}  // namespace selvane_test
