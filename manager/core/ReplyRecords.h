#pragma once
// The record table: every ReplyRecord the manager has posted to a client's relay thread and
// the client has not fetched yet, under its key. "Post a record" enters a record and posts its
// relay message, the key in lParam, to the relay thread; the relay thread's TrellanFetchReply
// takes it out again.
//
// On Windows the manager posted thread messages to any process of the desktop and kept the
// records in a handle table. Here the post goes through the process mailboxes
// (platform/Mailbox.h), and each record remembers its owner, the process of the relay thread it
// was posted to, as that process started (pid and start time, platform/ProcessIdentity.h): only
// that process may fetch it, and a later process that was given the same pid is not it.
//
// The rules it keeps: a key is random, never 0 and never the key of another waiting record;
// a post reaches its owner only while the owner still is the process it was (a post to an owner
// that has ended, or whose pid another program now has, is never made): the platform's post to
// a thread of a known process (PostThreadMessageOf) tells, reading the owner's /proc entry only
// once per connection to its relay thread's mailbox, so that a post costs no file open; a record
// whose post fails leaves the table at once, and when its owner is then found gone (/proc read),
// every other record of that owner goes with it (no one else may fetch them, and its answers
// would otherwise wait for the manager's exit). Every operation holds the manager lock only for
// the table access; the post, the /proc reads and the copies happen outside it.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "TrellanRelay.h"
#include "platform/ProcessIdentity.h"
#include "platform/Types.h"

namespace trellan {

class ReplyRecordTable {
public:
    // How a test's post reaches a relay thread (any thread: the table adds the owner's check).
    using PostFn = std::function<BOOL(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam)>;
    // Whether a process still runs (an ended one not yet reaped counts as gone).
    using AliveFn = std::function<bool(pid_t)>;
    // Whether an owner is still the process it was; the platform's CheckIdentity unless a test
    // says. Unknown counts as the same.
    using IdentityFn = std::function<platform::Sameness(const platform::ProcessIdentity&)>;
    using Owner = platform::ProcessIdentity;

    ReplyRecordTable();
    ReplyRecordTable(PostFn post, IdentityFn identity);
    // An owner is then judged by its pid alone (alive says whether it runs).
    ReplyRecordTable(PostFn post, AliveFn alive);
    // The records nobody fetched go now; their number is traced.
    ~ReplyRecordTable();
    ReplyRecordTable(const ReplyRecordTable&) = delete;
    ReplyRecordTable& operator=(const ReplyRecordTable&) = delete;

    // What a failed post is traced with: who posted what (never the record's contents).
    struct Context {
        const char* what = "";  // "result", "event", "notice", ...
        int queue = -1;         // -1: none
        int procedure = -1;
        int subOperation = -1;
    };

    // Enters the record for owner (pid 0: the process of relayThread, as it is now), posts
    // message with wParam and the record's key to relayThread of that owner. True when posted;
    // false when the owner is gone (nothing posted) or the post failed, and the record (with
    // every record of a gone owner) was released.
    bool Post(const ReplyRecord& record, DWORD relayThread, UINT message, WPARAM wParam, const Owner& owner,
              const Context& context);
    // The owner by its pid alone (its start time unknown).
    bool Post(const ReplyRecord& record, DWORD relayThread, UINT message, WPARAM wParam, pid_t owner,
              const Context& context);

    // TrellanFetchReply: the record the key names, moved out to out, when caller owns it. False
    // with out zeroed when the key names no waiting record or another process's (that record
    // stays).
    bool Fetch(const Owner& caller, std::uint32_t key, ReplyRecord& out);
    bool Fetch(pid_t caller, std::uint32_t key, ReplyRecord& out);

    // Whether owner is still the process it was, read now (the sweep's and a failed post's).
    platform::Sameness Check(const Owner& owner) const;
    // Releases every record of an owner that has ended; their number.
    std::size_t ReleaseOwnedBy(const Owner& owner);
    // The owners that have records waiting, each once.
    std::vector<Owner> Owners() const;

    std::size_t Size() const;
    std::size_t CountOwnedBy(pid_t owner) const;
    bool Contains(std::uint32_t key) const;

private:
    struct Entry {
        std::unique_ptr<ReplyRecord> record;
        Owner owner;
    };
    // Under the lock: a fresh key.
    std::uint32_t NewKeyLocked();

    // A post to a relay thread of its owner: FALSE when it failed or the owner is gone.
    using OwnerPostFn =
        std::function<BOOL(const Owner& owner, DWORD thread, UINT message, WPARAM wParam, LPARAM lParam)>;

    OwnerPostFn post_;
    IdentityFn identity_;
    std::unordered_map<std::uint32_t, Entry> records_;
    std::mt19937 keys_;
};

}  // namespace trellan
