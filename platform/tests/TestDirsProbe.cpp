// A test process in miniature for the test folders' tests: it gets its folder as every test
// process does (TestProcessDirs.cpp, linked in), writes the folder's path on standard output and
// then ends ("exit") or waits to be killed ("wait", for at most 60 s).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const char* home = std::getenv("TKV_HOME");
    if (argc != 2 || !home) return 2;
    const std::string folder = std::string(home).substr(0, std::string(home).rfind('/'));
    std::printf("%s\n", folder.c_str());
    std::fflush(stdout);
    if (std::strcmp(argv[1], "wait") == 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
