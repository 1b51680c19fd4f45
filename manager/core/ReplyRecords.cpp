#include "ReplyRecords.h"

#include <cstring>
#include <vector>

#include "CoreTrace.h"
#include "ManagerLock.h"
#include "platform/Mailbox.h"
#include "platform/Messages.h"
#include "platform/Process.h"

namespace trellan {
namespace {

std::mt19937 SeededKeys() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937(seed);
}

}  // namespace

ReplyRecordTable::ReplyRecordTable()
    : ReplyRecordTable(
          [](DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
              return ::PostThreadMessage(thread, message, wParam, lParam);
          },
          [](pid_t pid) { return pid > 0 && platform::ProcessRuns(static_cast<DWORD>(pid)); }) {}

ReplyRecordTable::ReplyRecordTable(PostFn post, AliveFn alive)
    : post_(std::move(post)), alive_(std::move(alive)), keys_(SeededKeys()) {}

ReplyRecordTable::~ReplyRecordTable() {
    std::size_t left = 0;
    {
        ManagerLock::Hold hold;
        left = records_.size();
        records_.clear();
    }
    if (left) CoreTrace("%zu reply records never fetched, released at exit", left);
}

std::uint32_t ReplyRecordTable::NewKeyLocked() {
    for (;;) {
        const std::uint32_t key = static_cast<std::uint32_t>(keys_());
        if (key != 0 && records_.find(key) == records_.end()) return key;
    }
}

bool ReplyRecordTable::Post(const ReplyRecord& record, DWORD relayThread, UINT message,
                            WPARAM wParam, pid_t owner, const Context& context) {
    ManagerLock::AssertNotHeld("a relay post");
    if (owner == 0) owner = static_cast<pid_t>(platform::ProcessOfThread(relayThread));
    auto copy = std::make_unique<ReplyRecord>(record);
    std::uint32_t key = 0;
    {
        ManagerLock::Hold hold;
        key = NewKeyLocked();
        records_.emplace(key, Entry{std::move(copy), owner});
    }
    if (post_(relayThread, message, wParam, static_cast<LPARAM>(key))) return true;

    // The key never reached anyone: the record goes.
    std::unique_ptr<ReplyRecord> released;
    {
        ManagerLock::Hold hold;
        auto it = records_.find(key);
        if (it != records_.end()) {
            released = std::move(it->second.record);
            records_.erase(it);
        }
    }
    if (owner > 0 && !alive_(owner)) {
        const std::size_t others = ReleaseOwnedBy(owner);
        CoreTrace("%s of queue %d, procedure %d, sub-operation %d, message %u, kind %lu: "
                  "relay thread %lu of process %ld is gone; the record and %zu other records "
                  "of that process released",
                  context.what, context.queue, context.procedure, context.subOperation, message,
                  static_cast<unsigned long>(wParam), static_cast<unsigned long>(relayThread),
                  static_cast<long>(owner), others);
    } else {
        CoreTrace("%s of queue %d, procedure %d, sub-operation %d, message %u, kind %lu: "
                  "the post to relay thread %lu of process %ld was refused; the answer is lost",
                  context.what, context.queue, context.procedure, context.subOperation, message,
                  static_cast<unsigned long>(wParam), static_cast<unsigned long>(relayThread),
                  static_cast<long>(owner));
    }
    return false;
}

std::size_t ReplyRecordTable::ReleaseOwnedBy(pid_t owner) {
    std::vector<std::unique_ptr<ReplyRecord>> released;
    {
        ManagerLock::Hold hold;
        for (auto it = records_.begin(); it != records_.end();) {
            if (it->second.owner == owner) {
                released.push_back(std::move(it->second.record));
                it = records_.erase(it);
            } else {
                ++it;
            }
        }
    }
    return released.size();
}

bool ReplyRecordTable::Fetch(pid_t caller, std::uint32_t key, ReplyRecord& out) {
    std::unique_ptr<ReplyRecord> record;
    {
        ManagerLock::Hold hold;
        auto it = key == 0 ? records_.end() : records_.find(key);
        if (it != records_.end() && it->second.owner == caller) {
            record = std::move(it->second.record);
            records_.erase(it);
        }
    }
    if (!record) {
        out.fill(0);
        return false;
    }
    out = *record;
    return true;
}

std::size_t ReplyRecordTable::Size() const {
    ManagerLock::Hold hold;
    return records_.size();
}

std::size_t ReplyRecordTable::CountOwnedBy(pid_t owner) const {
    ManagerLock::Hold hold;
    std::size_t n = 0;
    for (const auto& [key, entry] : records_) n += entry.owner == owner;
    return n;
}

bool ReplyRecordTable::Contains(std::uint32_t key) const {
    ManagerLock::Hold hold;
    return records_.find(key) != records_.end();
}

}  // namespace trellan
