// Every test process gets a runtime directory and a suite directory of its own before its first
// window or thread opens the process's mailbox, so no test touches the user's directories, and
// the peers it starts (which inherit the environment) meet it in the same place. Removed at exit.
// Linked into every test executable by tkv_add_test; a fixture may still set its own.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string* created = nullptr;

void RemoveAtExit() {
    std::error_code ec;
    if (created) std::filesystem::remove_all(*created, ec);
}

[[maybe_unused]] const bool installed = [] {
    char tmpl[] = "/tmp/tkv-pt-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("tests: mkdtemp");
        std::abort();
    }
    created = new std::string(tmpl);
    setenv("TKV_RUNTIME_DIR", (*created + "/run").c_str(), 1);
    setenv("TKV_HOME", (*created + "/home").c_str(), 1);
    std::atexit(RemoveAtExit);
    return true;
}();

}  // namespace
