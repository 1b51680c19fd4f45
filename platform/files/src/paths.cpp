#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TKV_SOURCE_DATA_DIR
#define TKV_SOURCE_DATA_DIR "data"
#endif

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
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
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
    struct stat st{};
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
  if (dir.empty()) dir = TKV_SOURCE_DATA_DIR;
  return StripTrailingSlash(dir);
}

std::string InstallDirectory() {
  std::string dir = EnvOrEmpty("TKV_INSTALL_DIR");
  if (!dir.empty()) return StripTrailingSlash(dir);
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string exe(buf, size_t(n));
  auto slash = exe.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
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
  return !path.empty() && path.find('/') == std::string::npos &&
         path.find('\\') == std::string::npos && !(path.size() >= 2 && path[1] == ':');
}

}  // namespace platform
