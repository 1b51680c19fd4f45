#pragma once
// The sending side of posts to other processes (PostMessage to a window of another process,
// PostThreadMessage to a thread of one): what Windows does inside the system, here one process's
// connections to the mailboxes of the others. A post never waits: it is sent at once, or waits
// here for the receiver's room, or fails (FALSE) at once.
//
// Receivers. A receiver is what a post goes to: a thread of another process (its own mailbox, or
// its process's when it has none) for PostThreadMessage, a process's mailbox for PostMessage.
// Each receiver has one connected, non-blocking datagram socket, shared by every thread of this
// process and kept while the receiver lives. A post goes down the socket at once; when the
// receiver's mailbox is full it waits instead, behind that receiver's earlier posts, in the
// receiver's outgoing queue, which the sending thread empties as room comes. Both paths hold the
// receiver's lock, so posts to one receiver arrive in the order they were made. Each receiver has
// a limit of its own (and each receiving process one over all its receivers), so a thread that
// does not read holds up no post to the other threads of its process.
//
// Watched. A receiver is watched exactly while posts wait in its queue: the thread that queues
// the first waiting post sets it and hands the receiver to the sending thread, which polls the
// socket for room and clears it once nothing waits. While it is watched every new post queues
// behind the waiting ones (never straight down the socket), and its socket belongs to the sending
// thread.
//
// Who closes a socket. A receiver whose thread or process has ended is dropped, its socket
// closed, and its descriptor marked -1 under the receiver's lock (the object itself lives while
// anyone holds it). The socket of a receiver that is not watched is closed by whoever finds it
// gone: a send that finds its mailbox gone, or a sweep that asks the kernel whether each
// receiver's thread (or, for a process's mailbox, its process) still runs, before a new receiver
// takes a descriptor, and at once when no descriptor can be had. The socket of a watched
// receiver is closed by the sending thread alone, when a send of its waiting posts finds it gone
// (the waiting posts are dropped, said in a line): the sending thread polls that descriptor, and
// a number closed under its poll could be given to another file meanwhile.
//
// The sending thread starts with the first post that has to wait. Where it cannot be started (out
// of threads) it is tried again with each post that waits, the waiting posts waiting on meanwhile
// within their limits; where its wake-up cannot be had (out of descriptors) it looks for room and
// for new receivers every 100 ms instead, and makes the wake-up as soon as it can. Running out
// never ends the process here.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "MailboxWire.h"
#include "platform/ProcessIdentity.h"
#include "platform/Types.h"

namespace platform::detail {

class Outbox {
public:
    // Drops every receiver that has ended now, whatever the table's size.
    std::size_t SweepNow() { return Sweep(true); }

    // A post to a thread of process pid (tid) or to a window of it (tid 0): true once sent, or
    // waiting for the receiver's room; false when the receiver is gone or has its fill. With
    // owner, only while the receiver is that process as it started (Reaches).
    bool Post(DWORD pid, DWORD tid, const Datagram& d, const ProcessIdentity* owner = nullptr);

    // A post to a thread whose own mailbox this process is connected to: the connection itself
    // shows the thread lives (its mailbox goes with it), so no other check is needed. Empty when
    // there is no such connection, or it has gone (then forgotten).
    std::optional<bool> PostToConnectedThread(DWORD tid, const Datagram& d);

    // The process of a thread id: remembered, and checked with the kernel at each use (the id
    // may have ended, or been given to a thread of another process since).
    DWORD ThreadProcess(DWORD tid);

    // Posts that wait for their receivers' room, over all of them.
    std::size_t Waiting() const { return waitingAll_.load(); }

private:
    struct Backlog;
    struct Receiver;
    enum class Outcome { Taken, Refused, Gone };
    static constexpr std::size_t kSweepEvery = 32;  // receivers added between two sweeps, at the least

    // Whether r reaches the process owner names, as it started (and, through that process's
    // mailbox, a thread that is still one of its). /proc is read once per connection, after it
    // was made: a socket stays connected to the one mailbox it reached, which goes with its
    // thread or process, so a process that had the pid after the connect and still has it is
    // the one that reads, for as long as sends on that socket succeed. A new connection (the
    // first post, or the receiver's mailbox went) is read again; a read that cannot tell takes
    // the process as the same, and is made again at the next post.
    static bool Reaches(Receiver& r, const ProcessIdentity& owner);
    // Queues d behind r's waiting posts unless r, or its process, has its fill. r's lock held.
    Outcome QueueLocked(Receiver& r, const Datagram& d);
    // Sends d down r's socket, or queues it behind r's waiting posts; Gone when r's receiver has
    // gone (its socket closed).
    Outcome SendOn(std::shared_ptr<Receiver>& r, const Datagram& d);
    std::shared_ptr<Receiver> Find(std::uint64_t key);
    void Forget(const std::shared_ptr<Receiver>& r);
    // A socket connected to the mailbox at addr; -1 with errno when nothing reads there (ENOENT
    // or ECONNREFUSED: gone, or never made) or it cannot be reached.
    static int Connect(const sockaddr_un& addr, socklen_t len);
    // A socket to the receiver: a thread's own mailbox, else its process's (a thread without
    // one, or a process that gives none), the latter for a thread only while it runs. -1 with
    // errno when there is none.
    static int ConnectReceiver(DWORD pid, DWORD tid, bool* direct);
    std::shared_ptr<Receiver> Open(std::uint64_t key);
    // Drops the receivers whose thread or process has ended (or whose socket a send already
    // closed), closing their sockets. Unless forced, only once the table has grown by its own
    // size (at least kSweepEvery) since the last sweep, so that its cost stays a few checks per
    // receiver added. Returns the number dropped.
    std::size_t Sweep(bool force);
    // Hands a receiver whose posts now wait to the sending thread, starting it the first time.
    void Watch(const std::shared_ptr<Receiver>& r);
    // Starts the sending thread unless it runs (said, bounded, when it cannot). Locked: with
    // watchLock_ held.
    void StartSender();
    void StartSenderLocked();
    // The sending thread's wake-up, made unless it is; false when it cannot be (said, bounded).
    bool MakeWakeFdLocked();
    // The sending thread: waits until a watched receiver has room, and sends what waits for it.
    void Run();
    // Sends what waits for r while its mailbox has room; true once nothing waits (r no longer
    // watched), false while some wait for more room.
    bool Flush(Receiver& r);

    std::atomic<std::size_t> waitingAll_{0};  // posts waiting, over all receivers
    std::mutex lock_;                         // the tables and the sweep's state
    std::unordered_map<std::uint64_t, std::shared_ptr<Receiver>> receivers_;
    std::unordered_map<DWORD, std::shared_ptr<Backlog>> backlogs_;
    std::unordered_map<DWORD, DWORD> threads_;
    std::size_t sweepAt_ = kSweepEvery;
    bool sweeping_ = false;
    std::mutex watchLock_;
    std::vector<std::shared_ptr<Receiver>> added_;
    int wakeFd_ = -1;  // once made, never closed
    std::atomic<bool> senderRunning_{false};
};

// The process's one outbox, made at the first post; never destroyed (posts may come during
// static teardown). An orderly exit gives the posts still waiting a bounded time to go out.
Outbox& TheOutbox();

}  // namespace platform::detail
