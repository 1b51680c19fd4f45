// unload_host: a program that loads a library of the suite, has it launch a program, unloads the
// library while that program still runs, then ends the program and waits until the library's
// reaping thread has gone. It links no library of the suite: the library comes and goes only by
// dlopen and dlclose, as a host program's plug-in does.
//
//   unload_host <library> <command line>
//
// It writes "DllCanUnloadNow N" (when the library has the entry), "after dlclose: still mapped"
// or "unmapped", and "lived" with exit code 0 when the host outlived the launched program's end;
// exit code 2 when a step could not be made (what failed on standard error). A crash ends it by
// its signal.
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using WinExecFn = std::uint32_t (*)(const char*, std::uint32_t, std::int32_t);
using CanUnloadFn = std::int32_t (*)();

int Fail(const std::string& why) {
    std::fprintf(stderr, "unload_host: %s\n", why.c_str());
    return 2;
}

// The threads of this process now.
int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The children of this process (from each process's stat: its parent is the fourth field).
std::vector<pid_t> Children() {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long parent = 0;
        if (fields >> state >> parent && parent == ::getpid()) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    closedir(d);
    return out;
}

bool Mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    const std::string file = library.substr(library.rfind('/') + 1);
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: unload_host <library> <command line>");
    const std::string library = argv[1];
    const int threadsBefore = ThreadCount();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Fail(std::string("dlopen: ") + dlerror());
    auto winExec = reinterpret_cast<WinExecFn>(dlsym(handle, "QuillonWinExec"));
    if (!winExec) return Fail("no QuillonWinExec in " + library);
    const std::uint32_t started = winExec(argv[2], 1, 0);
    if (started < 32) return Fail("the launch gave " + std::to_string(started));
    std::vector<pid_t> children;
    for (int i = 0; i < 1000 && children.empty(); ++i) {
        children = Children();
        if (children.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (children.size() != 1) return Fail("the launched program is not to be found");
    const int threadsWithChild = ThreadCount();
    // What the library says of its own unloading (0: it may go, 1: it stays), when it says.
    if (auto canUnload = reinterpret_cast<CanUnloadFn>(dlsym(handle, "DllCanUnloadNow")))
        std::printf("DllCanUnloadNow %d\n", static_cast<int>(canUnload()));
    if (dlclose(handle) != 0) return Fail(std::string("dlclose: ") + dlerror());
    std::printf("after dlclose: %s\n", Mapped(library) ? "still mapped" : "unmapped");
    std::fflush(stdout);

    // The program ends: the reaping thread wakes in the library's code.
    if (::kill(children[0], SIGTERM) != 0) return Fail("cannot end the launched program");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ThreadCount() >= threadsWithChild && ThreadCount() > threadsBefore) {
        if (std::chrono::steady_clock::now() > end) return Fail("the reaping thread did not end");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 200 && !Children().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!Children().empty()) return Fail("the launched program was not reaped");
    std::printf("lived\n");
    return 0;
}
