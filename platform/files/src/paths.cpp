#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string StripTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool MakeDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of a path ("/" for a file at the top).
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A folder's child, without a doubled slash at the top.
std::string Child(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The folder of the running program.
std::string ProgramFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    return FolderOf(std::string(buf, size_t(n)));
}

// The folder of the file this code was loaded from: the shared library that carries it, or
// the program when it is linked in (the loader names the program with an empty name).
std::string LoadedFromFolder() {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&LoadedFromFolder), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) &&
        map && map->l_name && map->l_name[0] == '/')
        return FolderOf(Canonical(map->l_name));
    return ProgramFolder();
}

// Copies one file through a temporary name, so another process never sees half of it.
void CopyFileIfMissing(const std::string& from, const std::string& to) {
    if (Exists(to)) return;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    std::string tmp = to + ".copyXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int out = mkstemp(name.data());
    if (out < 0) {
        close(in);
        return;
    }
    bool ok = true;
    char buf[8192];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    fchmod(out, 0644);
    close(in);
    if (close(out) != 0) ok = false;
    // link() fails when another process copied the file first; that copy wins.
    if (!ok || link(name.data(), to.c_str()) != 0) {
        unlink(name.data());
        return;
    }
    unlink(name.data());
}

void FillFromData(const std::string& suite) {
    if (Exists(suite + "/tkvsetup32.ini")) return;
    std::string data = DataDirectory();
    DIR* dir = opendir(data.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        if (stat((data + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(n);
    }
    closedir(dir);
    // The setup file goes last: its presence says the directory is complete.
    for (const auto& n : names)
        if (n != "tkvsetup32.ini") CopyFileIfMissing(data + "/" + n, suite + "/" + n);
    for (const auto& n : names)
        if (n == "tkvsetup32.ini") CopyFileIfMissing(data + "/" + n, suite + "/" + n);
}

}  // namespace

std::string SuiteDirectory() {
    std::string dir = EnvOrEmpty("TKV_HOME");
    if (dir.empty()) {
        std::string xdg = EnvOrEmpty("XDG_CONFIG_HOME");
        if (!xdg.empty()) {
            dir = xdg + "/tkv";
        } else {
            std::string home = EnvOrEmpty("HOME");
            if (home.empty()) {
                if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
            }
            if (home.empty()) home = "/tmp";
            dir = home + "/.config/tkv";
        }
    }
    dir = StripTrailingSlash(dir);
    if (MakeDirectories(dir)) FillFromData(dir);
    return dir;
}

std::string DataDirectory() {
    std::string dir = EnvOrEmpty("TKV_DATA_DIR");
    if (!dir.empty()) return StripTrailingSlash(dir);
    // share/tkv of the tree this code lies in: beside lib/ and bin/ in an installed tree, at the
    // top of the build tree (a library one folder below it, a test program a few).
    const std::string loaded = LoadedFromFolder();
    for (const std::string& from : {loaded, ProgramFolder()}) {
        std::string folder = from;
        for (int up = 0; up < 4 && folder != "/"; ++up) {
            folder = FolderOf(folder);
            const std::string candidate = Child(folder, "share/tkv");
            if (Exists(candidate + "/tkvsetup32.ini")) return candidate;
        }
    }
    return Child(FolderOf(loaded), "share/tkv");
}

std::string InstallDirectory() {
    std::string dir = EnvOrEmpty("TKV_INSTALL_DIR");
    if (!dir.empty()) return StripTrailingSlash(dir);
    // The suite's programs beside the library: an installed tree's bin/ beside its lib/, the
    // build tree's bin/ beside the folders its libraries build in; a program of the suite finds
    // its own folder the same way.
    const std::string programs = Child(FolderOf(LoadedFromFolder()), "bin");
    if (IsDirectory(programs)) return programs;
    return ProgramFolder();
}

std::string TranslatePath(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') {
        std::string rest = p.substr(2);
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        std::string suite = SuiteDirectory();
        return rest.empty() ? suite + "/" : suite + "/" + rest;
    }
    if (path.size() >= 2 && path[0] == '.' && path[1] == '\\') return SuiteDirectory() + "/" + p.substr(2);
    return p;
}

bool IsBareName(const std::string& path) {
    return !path.empty() && path.find('/') == std::string::npos && path.find('\\') == std::string::npos &&
           !(path.size() >= 2 && path[1] == ':');
}

}  // namespace platform
