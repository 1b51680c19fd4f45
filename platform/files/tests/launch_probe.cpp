// The launcher tests' probe: a program started through WinExec that reports what it inherited.
// Usage: launch_probe REPORT. Writes to REPORT (atomically, through REPORT.tmp) one line per
// open descriptor, "fd <n> <target>", then "pid <n>", "sid <n>" and "sigblk <hex mask>", and
// waits to be ended by the test (SIGTERM), ending itself after 60 s at the latest.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: launch_probe REPORT\n");
        return 2;
    }
    std::string out;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(d)) continue;
            char target[4096] = {};
            std::string link = std::string("/proc/self/fd/") + e->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            out += std::string("fd ") + e->d_name + " " + (n > 0 ? std::string(target, n) : "?") + "\n";
        }
        closedir(d);
    }
    out += "pid " + std::to_string(getpid()) + "\n";
    out += "sid " + std::to_string(getsid(0)) + "\n";
    if (FILE* st = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, st))
            if (std::strncmp(line, "SigBlk:", 7) == 0) out += "sigblk " + std::string(line + 7);
        std::fclose(st);
    }

    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fputs(out.c_str(), f);
    std::fclose(f);
    if (std::rename(tmp.c_str(), argv[1]) != 0) return 1;

    // SIGTERM (the default action) ends the wait; the deadline bounds it if the test cannot.
    struct timespec left = {60, 0};
    while (nanosleep(&left, &left) != 0) {
    }
    return 0;
}
