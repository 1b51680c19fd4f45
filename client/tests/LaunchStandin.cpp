// A program the launching tests start in the manager's place. It writes what it was given and
// what it inherited to the file named by TKV_STANDIN_REPORT (atomically, through a .tmp file):
// one "arg <text>" line per argument, one "fd <n> <target>" line per open descriptor, then
// "pid <n>" and "sid <n>"; then it ends. With TKV_STANDIN_END set it ends at once instead, as
// a manager that cannot start does: "exit:<n>" with exit code n, "abort" by SIGABRT.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (const char* end = std::getenv("TKV_STANDIN_END")) {
        if (std::string(end) == "abort") std::abort();
        if (std::string(end).rfind("exit:", 0) == 0) return std::atoi(end + 5);
    }
    const char* report = std::getenv("TKV_STANDIN_REPORT");
    if (!report || !*report) {
        std::fprintf(stderr, "standin: no TKV_STANDIN_REPORT\n");
        return 2;
    }
    std::string out;
    for (int i = 0; i < argc; ++i) out += std::string("arg ") + argv[i] + "\n";
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(d)) continue;
            char target[4096] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            out += std::string("fd ") + e->d_name + " " + (n > 0 ? std::string(target, n) : "?") + "\n";
        }
        closedir(d);
    }
    out += "pid " + std::to_string(getpid()) + "\n";
    out += "sid " + std::to_string(getsid(0)) + "\n";
    const std::string tmp = std::string(report) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fputs(out.c_str(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), report) == 0 ? 0 : 1;
}
