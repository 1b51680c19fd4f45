// The peer program's main loop: a reader thread hands each line of standard input to the main
// thread as a thread message; the main thread runs the command between the messages of its windows.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "PeerCommands.h"
#include "platform/Win.h"

namespace peer {
namespace {

// The reader's lines wait in a list of this process; the thread message only says "look", so
// a post of the same number from elsewhere cannot inject anything.
constexpr UINT kCommandLine = 0x7FF0;
constexpr UINT kEndOfInput = 0x7FF1;

std::mutex lineLock;
std::deque<std::string> lines;

bool TakeLine(std::string& line) {
    std::lock_guard g(lineLock);
    if (lines.empty()) return false;
    line = std::move(lines.front());
    lines.pop_front();
    return true;
}

std::map<std::string, Handler>& Table() {
    static auto* t = new std::map<std::string, Handler>;
    return *t;
}

std::mutex& OutLock() {
    static auto* m = new std::mutex;
    return *m;
}

void WriteLine(const std::string& line) {
    std::lock_guard g(OutLock());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Run(const std::string& line) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    if (name.empty()) return;
    Args args;
    for (std::string w; in >> w;) args.push_back(w);
    auto it = Table().find(name);
    if (it == Table().end()) {
        WriteLine("err unknown command " + name);
        return;
    }
    try {
        std::string r = it->second(args);
        WriteLine(r.empty() ? "ok" : "ok " + r);
    } catch (const std::exception& e) {
        WriteLine(std::string("err ") + e.what());
    }
}

// The commands every test needs: who the peer is, and how it ends.
Registrar pidCmd("pid", [](const Args&) { return std::to_string(getpid()); });
Registrar tidCmd("tid", [](const Args&) { return std::to_string(GetCurrentThreadId()); });
Registrar echoCmd("echo", [](const Args& a) {
    std::string s;
    for (auto& w : a) s += (s.empty() ? "" : " ") + w;
    return s;
});
// exit [<code> [notice]]: with "notice", the notice "exiting" comes from the first of the exit
// handlers to run, before the platform's own.
Registrar exitCmd("exit", [](const Args& a) -> std::string {
    int code = a.empty() ? 0 : static_cast<int>(IntArg(a, 0));
    if (a.size() > 1 && a[1] == "notice") std::atexit([] { Notice("exiting"); });
    std::fflush(stdout);
    std::exit(code);
});
Registrar killCmd("kill-self", [](const Args&) -> std::string {
    std::fflush(stdout);
    raise(SIGKILL);
    return {};
});

}  // namespace

Registrar::Registrar(const char* name, Handler handler) {
    // Two commands of one name: the later would silently take the earlier's place.
    if (!Table().emplace(name, std::move(handler)).second) {
        std::fprintf(stderr, "peer: command %s registered twice\n", name);
        std::abort();
    }
}

void Notice(const std::string& line) { WriteLine("! " + line); }

const std::string& Arg(const Args& a, std::size_t i) {
    if (i >= a.size()) throw Error("missing argument " + std::to_string(i + 1));
    return a[i];
}

long long IntArg(const Args& a, std::size_t i) {
    const std::string& s = Arg(a, i);
    try {
        std::size_t used = 0;
        long long v = std::stoll(s, &used, 0);
        if (used == s.size()) return v;
    } catch (const std::exception&) {
    }
    throw Error("argument " + std::to_string(i + 1) + " is not a number: " + s);
}

}  // namespace peer

namespace {
// The peer takes whatever other processes post, so the tests see what arrives; commands narrow
// it (refuse-foreign-posts, default-foreign-posts, the refusing receivers).
bool TakeEveryPost(const MSG&, DWORD) { return true; }
}  // namespace

int main() {
    platform::SetProcessForeignPostFilter(&TakeEveryPost);
    const DWORD mainTid = GetCurrentThreadId();
    platform::Thread reader;  // a platform thread, so the process's queue machinery is up from the start
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);  // the main thread's queue exists before the reader posts
    reader.Start([mainTid] {
        std::string line;
        while (std::getline(std::cin, line)) {
            {
                std::lock_guard g(peer::lineLock);
                peer::lines.push_back(line);
            }
            PostThreadMessage(mainTid, peer::kCommandLine, 0, 0);
        }
        PostThreadMessage(mainTid, peer::kEndOfInput, 0, 0);
    });
    while (GetMessage(&msg, 0, 0, 0) > 0) {
        if (msg.hwnd == 0 && msg.message == peer::kCommandLine) {
            for (std::string line; peer::TakeLine(line);) peer::Run(line);
            continue;
        }
        if (msg.hwnd == 0 && msg.message == peer::kEndOfInput) {
            std::string line;
            if (!peer::TakeLine(line)) break;
            peer::Run(line);
            PostThreadMessage(mainTid, peer::kEndOfInput, 0, 0);
            continue;
        }
        DispatchMessage(&msg);
    }
    reader.Join();
    return 0;
}
