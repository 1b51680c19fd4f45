// Every test process gets a runtime directory and a suite directory of its own before its first
// window or thread opens the process's mailbox, so no test touches the user's directories, and
// the peers it starts (which inherit the environment) meet it in the same place. Removed at exit.
// Linked into every test executable by tkv_add_test; a fixture may still set its own.
//
// Set from the executable's preinit array, before any shared library's constructor: the client
// library starts a thread when it is loaded, which reads these variables later; set before that
// thread starts, they are ordered before its reads.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

char created[] = "/tmp/tkv-pt-XXXXXX";

void RemoveAtExit() {
    std::error_code ec;
    std::filesystem::remove_all(created, ec);
}

void MakeTestDirs(int, char**, char**) {
    if (!mkdtemp(created)) {
        std::perror("tests: mkdtemp");
        std::abort();
    }
    char path[sizeof created + 8];
    std::snprintf(path, sizeof path, "%s/run", created);
    setenv("TKV_RUNTIME_DIR", path, 1);
    std::snprintf(path, sizeof path, "%s/home", created);
    setenv("TKV_HOME", path, 1);
    std::atexit(RemoveAtExit);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const makeTestDirs)(int, char**, char**) = MakeTestDirs;

}  // namespace
