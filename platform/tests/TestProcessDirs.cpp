// Every test process gets a runtime directory and a suite directory of its own before its first
// window or thread opens the process's mailbox, so no test touches the user's directories, and
// the peers it starts (which inherit the environment) meet it in the same place. Removed at exit.
// Linked into every test executable by tkv_add_test; a fixture may still set its own.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {
// Weak: present where the executable links the platform library. There the client library may
// already run its start-up thread (started when it was loaded, before this executable's own
// constructors), which reads the runtime directory's variable under the lock this takes.
[[gnu::weak]] void SetEnvironment(const char* name, const char* value);
}  // namespace platform

namespace {

std::string* created = nullptr;

void RemoveAtExit() {
    std::error_code ec;
    if (created) std::filesystem::remove_all(*created, ec);
}

void Set(const char* name, const std::string& value) {
    if (platform::SetEnvironment)
        platform::SetEnvironment(name, value.c_str());
    else
        setenv(name, value.c_str(), 1);
}

[[maybe_unused]] const bool installed = [] {
    char tmpl[] = "/tmp/tkv-pt-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("tests: mkdtemp");
        std::abort();
    }
    created = new std::string(tmpl);
    Set("TKV_RUNTIME_DIR", *created + "/run");
    Set("TKV_HOME", *created + "/home");
    std::atexit(RemoveAtExit);
    return true;
}();

}  // namespace
