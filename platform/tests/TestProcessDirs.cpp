// Every test process gets a folder of its own, /tmp/tkv-pt-XXXXXX (short, so the socket names of
// the runtime directory inside fit a socket address), before its first window or thread opens
// the process's mailbox: its runtime directory (run/) and suite directory (home/), so no test
// touches the user's directories and the peers it starts (which inherit the environment) meet
// it in the same place; and TMPDIR, so the temporary folders its fixtures make land in it too.
//
// The folder goes with its process however the process ends: removed at exit, and otherwise
// (a test killed by its time limit or its watchdog, a crash) by the next test process that
// starts. The process holds a lock on the folder's lock file for its whole life; the kernel
// drops the lock when the process ends, and a folder whose lock can be taken is stale.
// Linked into every test executable by tkv_add_test; a fixture may still set its own.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

namespace platform {
// Weak: present where the executable links the platform library. There the client library may
// already run its start-up thread (started when it was loaded, before this executable's own
// constructors), which reads the runtime directory's variable under the lock this takes.
[[gnu::weak]] void SetEnvironment(const char* name, const char* value);
}  // namespace platform

namespace {

namespace fs = std::filesystem;

constexpr char kParent[] = "/tmp";
constexpr char kPrefix[] = "tkv-pt-";
constexpr char kLockFile[] = ".owner-lock";
// A folder of this kind without a lock file is one being made (for a moment), or one left by a
// test build that made none: removed once it is this old.
constexpr std::time_t kUnlockedStaleSeconds = 3600;

std::string* created = nullptr;

// Removes a folder whatever its tests left in it (folders without permissions included).
void RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

void RemoveAtExit() {
    if (created) RemoveTree(*created);
}

// Removes the folders of test processes that have ended.
void SweepStale() {
    DIR* d = opendir(kParent);
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        const std::string path = std::string(kParent) + "/" + e->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        const int fd = open((path + "/" + kLockFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT && std::time(nullptr) - st.st_mtime > kUnlockedStaleSeconds) RemoveTree(path);
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveTree(path);  // its process has ended
        close(fd);
    }
    closedir(d);
}

void Set(const char* name, const std::string& value) {
    if (platform::SetEnvironment)
        platform::SetEnvironment(name, value.c_str());
    else
        setenv(name, value.c_str(), 1);
}

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::abort();
}

[[maybe_unused]] const bool installed = [] {
    SweepStale();
    std::string tmpl = std::string(kParent) + "/" + kPrefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) Fail("tests: mkdtemp");
    created = new std::string(tmpl);
    // Others may pass through, as through the system's temporary folder where the fixtures'
    // folders used to lie (the tests of peers running as another user need it), but not list it.
    if (chmod(created->c_str(), 0711) != 0) Fail("tests: chmod");
    // The lock file appears under its name already locked, so a sweep never finds it free while
    // this process lives. Its descriptor stays open (not inherited by the programs started).
    const std::string staging = *created + "/" + kLockFile + ".new";
    const int lock = open(staging.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) Fail("tests: lock file");
    if (rename(staging.c_str(), (*created + "/" + kLockFile).c_str()) != 0) Fail("tests: lock file");
    Set("TKV_RUNTIME_DIR", *created + "/run");
    Set("TKV_HOME", *created + "/home");
    Set("TMPDIR", *created);
    std::atexit(RemoveAtExit);
    return true;
}();

}  // namespace
