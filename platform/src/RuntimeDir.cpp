// The runtime directory: resolved from the environment, created 0700, checked before use.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/RuntimeDir.h"

namespace platform {
namespace {

// Picks a directory, creates it if needed, and hands back its path only once it proves to be a
// real directory of the effective user that group and others cannot enter. A refusal returns an
// empty string and puts the cause in the optional reason. Names for files inside it are built
// separately, within a length the directory check has already reserved, so directory, slash and
// name together fit a socket address.
constexpr std::size_t kSunPathMax = 108;  // sizeof(sockaddr_un::sun_path), terminator included

// Held while the environment is read here or changed through SetEnvironment.
std::mutex& EnvironmentLock() {
    static std::mutex lock;
    return lock;
}

std::string Resolve() {
    std::lock_guard<std::mutex> hold(EnvironmentLock());
    // An empty variable counts as unset. The value is copied into the result while the lock is
    // held, because a later setenv may invalidate the pointer.
    if (const char* d = std::getenv("TKV_RUNTIME_DIR"); d && *d) return d;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return std::string(x) + "/tkv";
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return (tmp / ("tkv-" + std::to_string(getuid()))).string();
}

// Creates each missing directory on the way, 0700; an existing one is left as it is.
bool MakePath(const std::string& path, std::string& why) {
    std::string part;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        // The prefix grows slash by slash: "/run/a" gives "" (skipped), then "/run", then
        // "/run/a".
        part = path.substr(0, j);
        i = j + 1;
        if (part.empty()) continue;
        // EEXIST also comes back for a plain file or a link, so the caller still has to examine
        // the final path.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::uint64_t Fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    // Bytes are taken unsigned; a negative char would sign-extend and disturb the upper bits of h.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

namespace detail {
std::string NamedRuntimeDirectory() { return Resolve(); }
}  // namespace detail

void SetEnvironment(const char* name, const char* value) {
    std::lock_guard<std::mutex> hold(EnvironmentLock());
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

std::string RuntimeDirectory(std::string* reason) {
    std::string path = Resolve();
    auto refuse = [&](const std::string& why) {
        if (reason) *reason = "runtime directory " + path + " refused: " + why;
        return std::string();
    };
    if (path.front() != '/') {
        std::error_code ec;
        auto abs = std::filesystem::absolute(path, ec);
        if (ec) return refuse("cannot make the path absolute: " + ec.message());
        path = abs.lexically_normal().string();
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Counts the slash, the longest name and the terminating NUL, hence the 2 in the limit
    // reported below.
    if (path.size() + 1 + kRuntimeNameMax + 1 > kSunPathMax)
        return refuse("its path is too long for the socket names inside it (at most " +
                      std::to_string(kSunPathMax - kRuntimeNameMax - 2) + " characters)");
    std::string why;
    if (!MakePath(path, why)) return refuse(why);
    struct stat st {};
    // lstat sees the last component itself; stat would follow a link and the next test could never
    // match.
    if (lstat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return refuse("it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refuse("it is not a directory");
    if (st.st_uid != geteuid())
        return refuse("it is owned by user " + std::to_string(st.st_uid) + ", not by this user (" +
                      std::to_string(geteuid()) + ")");
    // An existing directory keeps its old mode, so this can fail: 0750 & 077 leaves 050 and is
    // refused, 0700 leaves 0.
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refuse(std::string("its mode is ") + mode + ": group and others must have no access (0700)");
    }
    if (reason) reason->clear();
    return path;
}

std::string RuntimeFileName(std::string_view kind, std::string_view name) {
    std::string out(kind);
    out += '-';
    bool replaced = false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        out += ok ? c : '_';
        replaced |= !ok;
    }
    // "." and ".." cannot come out: the kind and '-' always come first.
    if (!replaced && out.size() <= kRuntimeNameMax) return out;
    // A changed or overlong name gets a hash of its original text, since "a/b" and "a_b" would
    // otherwise give the same file.
    char hash[18];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
    // 17 is '~' plus 16 hex digits, so the shortened text and the suffix stay within
    // kRuntimeNameMax.
    const std::size_t keep = kRuntimeNameMax - 17;
    if (out.size() > keep) out.resize(keep);
    return out + hash;
}

}  // namespace platform
