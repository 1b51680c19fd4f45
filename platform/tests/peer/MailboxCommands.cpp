// Peer commands for posts between processes: receivers (a thread, optionally owning a window)
// that record what reaches them and whether it came from another process, posts and sends to
// another process, bursts from several threads, a paused mailbox, and the threads a benchmark
// talks to (one that posts every message back, one that counts a burst), with a bare datagram
// socket doing the same as their reference; a receiver held busy, and threads that come and go,
// each posted to by the other process before it ends.
//
// Read at start, before main: TKV_PEER_STDERR=<file> appends standard error to the file (the
// tests read the mailbox's trace lines there); TKV_PEER_USER=<uid>:<gid>, when started as root,
// becomes that user; TKV_PEER_STALE_MAILBOX=1 leaves a dead socket where this process's mailbox
// goes, as a dead process of the same pid would have.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeerCommands.h"
#include "platform/Win.h"

namespace peer {
namespace {

// ---- start-up from the environment ----

void Fail(const char* what) {
    std::fprintf(stderr, "peer: %s: %s\n", what, std::strerror(errno));
    std::_Exit(70);
}

int BindUnixDgram(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

[[maybe_unused]] const bool started = [] {
    if (const char* f = std::getenv("TKV_PEER_STDERR"); f && *f) {
        int fd = open(f, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) Fail("TKV_PEER_STDERR");
        close(fd);
        setvbuf(stderr, nullptr, _IONBF, 0);
    }
    if (const char* u = std::getenv("TKV_PEER_USER"); u && *u && geteuid() == 0) {
        unsigned uid = 0, gid = 0;
        if (std::sscanf(u, "%u:%u", &uid, &gid) != 2) {
            std::fprintf(stderr, "peer: TKV_PEER_USER must be <uid>:<gid>, not %s\n", u);
            std::_Exit(70);
        }
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) Fail("TKV_PEER_USER");
    }
    if (const char* s = std::getenv("TKV_PEER_STALE_MAILBOX"); s && *s == '1') {
        std::string dir = platform::RuntimeDirectory();
        if (dir.empty()) Fail("TKV_PEER_STALE_MAILBOX: no runtime directory");
        int fd = BindUnixDgram(dir + "/" + platform::RuntimeFileName("mbox", std::to_string(getpid())));
        if (fd < 0) Fail("TKV_PEER_STALE_MAILBOX");
        close(fd);  // the file stays, and nobody reads it: a dead process's mailbox
    }
    return true;
}();

// ---- what receivers record ----

struct Record {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool fromOther;
    DWORD sender;
};

// Never destroyed: a receiver thread may still note a message while the peer exits.
std::mutex& recordLock = *new std::mutex;
std::condition_variable& recordChanged = *new std::condition_variable;
std::map<std::string, std::vector<Record>>& Records() {
    static auto* r = new std::map<std::string, std::vector<Record>>;
    return *r;
}

std::string Key(const std::string& kind, DWORD id) { return kind + ":" + std::to_string(id); }

void Note(const std::string& key, UINT m, WPARAM w, LPARAM l) {
    {
        std::lock_guard g(recordLock);
        Records()[key].push_back(
            Record{m, w, l, platform::MessageFromOtherProcess(), platform::MessageSenderProcess()});
    }
    recordChanged.notify_all();
}

std::string KindArg(const Args& a, std::size_t i) {
    const std::string& k = Arg(a, i);
    if (k != "window" && k != "thread") throw Error("argument " + std::to_string(i + 1) + " must be window or thread");
    return k;
}

DWORD Dword(const Args& a, std::size_t i) { return static_cast<DWORD>(IntArg(a, i)); }

class RecordingWindow : public platform::Window {
public:
    LRESULT onMessage(UINT m, WPARAM w, LPARAM l) override {
        Note(Key("window", handle()), m, w, l);
        return 0;
    }
};

// A thread that records its thread messages, and owns a recording window when asked to.
// What it does with a thread message: record it, post it back, or count it.
enum class Role { Record, Reflect, Count };

// A receiver held busy: the thread message that makes it stop reading until hold-end (or for a
// minute at most, so that a test that fails half-way leaves no thread behind for long).
constexpr UINT kHold = WM_USER + 0x3F0;
std::mutex& holdLock = *new std::mutex;
std::condition_variable& holdChanged = *new std::condition_variable;
int holding = 0;        // receivers that hold now
bool released = false;  // hold-end was asked since the last hold

void Hold() {
    std::unique_lock l(holdLock);
    ++holding;
    holdChanged.notify_all();
    holdChanged.wait_for(l, std::chrono::minutes(1), [] { return released; });
    --holding;
}

class Receiver {
public:
    Receiver(bool withWindow, Role role, bool refuseForeign = false) {
        platform::Event ready(platform::Event::ResetMode::Manual);
        thread_.Start([this, withWindow, role, refuseForeign, &ready] {
            if (refuseForeign) platform::SetThreadForeignPostFilter(platform::RefuseAllForeignPosts);
            std::unique_ptr<RecordingWindow> w;
            if (withWindow) {
                w = std::make_unique<RecordingWindow>();
                hwnd_ = w->handle();
            }
            ready.Set();
            Pump(role);
        });
        ready.Wait(INFINITE);
    }
    void End() {
        PostThreadMessage(thread_.Id(), WM_QUIT, 0, 0);
        thread_.Join(INFINITE);
    }
    DWORD tid() const { return thread_.Id(); }
    HWND hwnd() const { return hwnd_; }

private:
    void Pump(Role role) {
        const std::string key = Key("thread", GetCurrentThreadId());
        LPARAM counted = 0;
        MSG m;
        while (GetMessage(&m, 0, 0, 0) > 0) {
            if (m.hwnd != 0) {
                DispatchMessage(&m);
            } else if (m.message == kHold && !platform::MessageFromOtherProcess()) {
                Hold();
            } else if (role == Role::Record) {
                Note(key, m.message, m.wParam, m.lParam);
            } else if (role == Role::Reflect) {
                // The benchmark's round trip: back to the thread named by wParam.
                PostThreadMessage(static_cast<DWORD>(m.wParam), m.message, m.wParam, m.lParam);
            } else if (++counted == m.lParam) {
                // The benchmark's burst: lParam is its length; the last one is answered.
                PostThreadMessage(static_cast<DWORD>(m.wParam), m.message, 0, counted);
                counted = 0;
            }
        }
    }

    platform::Thread thread_;
    HWND hwnd_ = 0;
};

// Receivers live until ended or until the process ends (never destroyed by static teardown,
// which would join running threads).
std::map<DWORD, std::unique_ptr<Receiver>>& Receivers() {
    static auto* r = new std::map<DWORD, std::unique_ptr<Receiver>>;
    return *r;
}

Receiver& AddReceiver(bool withWindow, Role role, bool refuseForeign = false) {
    auto r = std::make_unique<Receiver>(withWindow, role, refuseForeign);
    Receiver& ref = *r;
    Receivers()[r->tid()] = std::move(r);
    return ref;
}

Registrar windowCmd("window", [](const Args&) {
    Receiver& r = AddReceiver(true, Role::Record);
    return std::to_string(r.hwnd()) + " " + std::to_string(r.tid());
});
Registrar threadCmd("thread", [](const Args&) { return std::to_string(AddReceiver(false, Role::Record).tid()); });
// window-refusing, thread-refusing: as window and thread, on a thread that refuses every post
// from another process.
Registrar windowRefusingCmd("window-refusing", [](const Args&) {
    Receiver& r = AddReceiver(true, Role::Record, true);
    return std::to_string(r.hwnd()) + " " + std::to_string(r.tid());
});
Registrar threadRefusingCmd("thread-refusing",
                            [](const Args&) { return std::to_string(AddReceiver(false, Role::Record, true).tid()); });
// refuse-foreign-posts: from now on every thread of this process without a filter of its own
// refuses posts from other processes.
Registrar refuseForeignCmd("refuse-foreign-posts", [](const Args&) {
    platform::SetProcessForeignPostFilter(platform::RefuseAllForeignPosts);
    return std::string();
});
// default-foreign-posts: from now on the process names no list of its own (the default), so
// every thread without a filter of its own takes no post from another process.
Registrar defaultForeignCmd("default-foreign-posts", [](const Args&) {
    platform::SetProcessForeignPostFilter(nullptr);
    return std::string();
});
Registrar reflectCmd("reflector", [](const Args&) { return std::to_string(AddReceiver(false, Role::Reflect).tid()); });
Registrar counterCmd("counter", [](const Args&) { return std::to_string(AddReceiver(false, Role::Count).tid()); });

// end <tid>: ends a receiver thread; its window goes with it.
Registrar endCmd("end", [](const Args& a) {
    auto it = Receivers().find(Dword(a, 0));
    if (it == Receivers().end()) throw Error("no such receiver");
    it->second->End();
    Receivers().erase(it);
    return std::string();
});

// hold <tid>: the receiver stops reading (it holds in its handling of a message) until
// hold-end; answers once it holds.
Registrar holdCmd("hold", [](const Args& a) {
    const DWORD tid = Dword(a, 0);
    if (Receivers().find(tid) == Receivers().end()) throw Error("no such receiver");
    std::unique_lock l(holdLock);
    released = false;
    const int before = holding;
    if (!PostThreadMessage(tid, kHold, 0, 0)) throw Error("cannot post to the receiver");
    if (!holdChanged.wait_for(l, std::chrono::seconds(20), [&] { return holding > before; }))
        throw Error("the receiver does not hold");
    return std::string();
});
// hold-end: every receiver that holds reads again.
Registrar holdEndCmd("hold-end", [](const Args&) {
    {
        std::lock_guard g(holdLock);
        released = true;
    }
    holdChanged.notify_all();
    return std::string();
});

// churn <tid> <count> <message> [<at once>]: <count> threads, <at once> (default 1) at a time,
// each of which posts <message> (wParam its thread id, lParam its number) to thread <tid> of
// another process and ends once that message comes back to it; answers how many came back.
// Plain threads, whose queue and mailbox come with their first PeekMessage and go as they end,
// so that a round's threads start together. Stops after the first round with a thread that
// cannot post, or whose answer does not come within 10 s (that thread is then told to quit).
Registrar churnCmd("churn", [](const Args& a) {
    const DWORD to = Dword(a, 0);
    const long long count = IntArg(a, 1);
    const UINT message = static_cast<UINT>(IntArg(a, 2));
    const long long atOnce = a.size() > 3 ? IntArg(a, 3) : 1;
    if (count < 0 || atOnce < 1 || atOnce > 64) throw Error("bad churn size");
    struct Churner {
        std::atomic<DWORD> tid{0};
        std::atomic<bool> posted{false}, back{false};
        std::thread thread;
    };
    std::mutex lock;
    std::condition_variable ended;
    long long answered = 0;
    for (long long first = 0; first < count;) {
        const long long n = std::min(atOnce, count - first);
        std::vector<std::unique_ptr<Churner>> round;
        int running = static_cast<int>(n);
        for (long long i = first; i < first + n; ++i) {
            auto c = std::make_unique<Churner>();
            Churner* self = c.get();
            c->thread = std::thread([self, to, message, i, &lock, &ended, &running] {
                MSG m;
                PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
                self->tid = GetCurrentThreadId();
                if (PostThreadMessage(to, message, GetCurrentThreadId(), static_cast<LPARAM>(i))) {
                    self->posted = true;
                    while (GetMessage(&m, 0, 0, 0) > 0)
                        if (m.hwnd == 0 && m.message == message && platform::MessageFromOtherProcess()) {
                            self->back = true;
                            break;
                        }
                }
                std::lock_guard g(lock);
                --running;
                ended.notify_all();
            });
            round.push_back(std::move(c));
        }
        {
            std::unique_lock l(lock);
            if (!ended.wait_for(l, std::chrono::seconds(10), [&] { return running == 0; }))
                for (auto& c : round)
                    if (DWORD tid = c->tid.load()) PostThreadMessage(tid, WM_QUIT, 0, 0);
        }
        bool all = true;
        for (long long i = 0; i < n; ++i) {
            Churner& c = *round[static_cast<std::size_t>(i)];
            c.thread.join();
            if (c.back) {
                ++answered;
            } else {
                std::fprintf(stderr, "peer: churn: thread %lld %s\n", first + i,
                             c.posted ? "got no answer" : "could not post");
                all = false;
            }
        }
        if (!all) break;
        first += n;
    }
    return std::to_string(answered);
});

// post <hwnd> <message> <wParam> <lParam>, post-thread <tid> ...: the call's result.
Registrar postCmd("post", [](const Args& a) {
    return std::to_string(PostMessage(Dword(a, 0), static_cast<UINT>(IntArg(a, 1)), static_cast<WPARAM>(IntArg(a, 2)),
                                      static_cast<LPARAM>(IntArg(a, 3))));
});
Registrar postThreadCmd("post-thread", [](const Args& a) {
    return std::to_string(PostThreadMessage(Dword(a, 0), static_cast<UINT>(IntArg(a, 1)),
                                            static_cast<WPARAM>(IntArg(a, 2)), static_cast<LPARAM>(IntArg(a, 3))));
});
// send <hwnd> <message> <wParam> <lParam>: SendMessage's result.
Registrar sendCmd("send", [](const Args& a) {
    return std::to_string(SendMessage(Dword(a, 0), static_cast<UINT>(IntArg(a, 1)), static_cast<WPARAM>(IntArg(a, 2)),
                                      static_cast<LPARAM>(IntArg(a, 3))));
});

// burst window|thread <target> <senders> <count> <message>: each of <senders> threads posts
// <count> messages, wParam its sequence number, lParam the sender's index; answers how many
// posts returned TRUE.
Registrar burstCmd("burst", [](const Args& a) {
    const bool toWindow = KindArg(a, 0) == "window";
    const DWORD target = Dword(a, 1);
    const long long senders = IntArg(a, 2), count = IntArg(a, 3);
    const UINT message = static_cast<UINT>(IntArg(a, 4));
    if (senders < 1 || senders > 64 || count < 0) throw Error("bad burst size");
    std::atomic<long long> ok{0};
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (long long s = 0; s < senders; ++s) {
        threads.push_back(std::make_unique<platform::Thread>([&, s] {
            for (long long i = 0; i < count; ++i) {
                BOOL r = toWindow ? PostMessage(target, message, static_cast<WPARAM>(i), static_cast<LPARAM>(s))
                                  : PostThreadMessage(target, message, static_cast<WPARAM>(i), static_cast<LPARAM>(s));
                if (r) ++ok;
            }
        }));
    }
    for (auto& t : threads) t->Join(INFINITE);
    return std::to_string(ok.load());
});

// post-run window|thread <target> <count> <message> <first>: posts <count> messages from this
// thread, wParam <first> and up; answers how many returned TRUE.
Registrar postRunCmd("post-run", [](const Args& a) {
    const bool toWindow = KindArg(a, 0) == "window";
    const DWORD target = Dword(a, 1);
    const long long count = IntArg(a, 2), first = IntArg(a, 4);
    const UINT message = static_cast<UINT>(IntArg(a, 3));
    long long ok = 0;
    for (long long i = first; i < first + count; ++i) {
        const WPARAM w = static_cast<WPARAM>(i);
        ok += (toWindow ? PostMessage(target, message, w, 0) : PostThreadMessage(target, message, w, 0)) ? 1 : 0;
    }
    return std::to_string(ok);
});

// log window|thread <id>: what reached it, "<message>:<wParam>:<lParam>:<from other>:<sender>"
// per message in order of arrival, after their number.
Registrar logCmd("log", [](const Args& a) {
    const std::string key = Key(KindArg(a, 0), Dword(a, 1));
    std::lock_guard g(recordLock);
    const auto& list = Records()[key];
    std::string out = std::to_string(list.size());
    for (const Record& r : list) {
        out += " " + std::to_string(r.message) + ":" + std::to_string(r.wParam) + ":" + std::to_string(r.lParam) + ":" +
               (r.fromOther ? "1" : "0") + ":" + std::to_string(r.sender);
    }
    return out;
});

// wait-count window|thread <id> <n> [<ms>]: waits until <n> messages have reached it; answers
// the number reached.
Registrar waitCountCmd("wait-count", [](const Args& a) {
    const std::string key = Key(KindArg(a, 0), Dword(a, 1));
    const std::size_t n = static_cast<std::size_t>(IntArg(a, 2));
    const long long ms = a.size() > 3 ? IntArg(a, 3) : 20000;
    std::unique_lock l(recordLock);
    if (!recordChanged.wait_for(l, std::chrono::milliseconds(ms), [&] { return Records()[key].size() >= n; }))
        throw Error("only " + std::to_string(Records()[key].size()) + " of " + std::to_string(n));
    return std::to_string(Records()[key].size());
});

// pause <ms>: the mailbox reads nothing for that long.
Registrar pauseCmd("pause", [](const Args& a) {
    platform::testhook::PauseMailbox(Dword(a, 0));
    return std::string();
});

// process-of-window <hwnd>, process-of-thread <tid>.
Registrar processOfWindowCmd("process-of-window",
                             [](const Args& a) { return std::to_string(platform::ProcessOfWindow(Dword(a, 0))); });
Registrar processOfThreadCmd("process-of-thread",
                             [](const Args& a) { return std::to_string(platform::ProcessOfThread(Dword(a, 0))); });

// bare <path>: the benchmark's reference, a datagram socket bound at <path> and read by a plain
// thread. A datagram whose first word is 1 goes back to its sender; one whose first word is 2
// is counted, and the count goes back when it reaches the second word.
Registrar bareCmd("bare", [](const Args& a) {
    const int fd = BindUnixDgram(Arg(a, 0));
    if (fd < 0) throw Error(std::string("bind: ") + std::strerror(errno));
    std::thread([fd] {
        std::uint32_t buf[8];
        std::uint32_t counted = 0;
        for (;;) {
            sockaddr_un from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 8) continue;
            if (buf[0] == 1) {
                sendto(fd, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            } else if (buf[0] == 2 && ++counted == buf[1]) {
                buf[1] = counted;
                counted = 0;
                sendto(fd, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }).detach();
    return std::string();
});

}  // namespace
}  // namespace peer
