#pragma once
// The kernel's own answer to whether a thread is in a thread group (tgkill with no signal), in
// place of the platform's, with each group asked noted; and the pids that the mailbox files of
// the runtime directory name: what a lookup of a thread's process may ask about.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/RuntimeDir.h"
#include "platform/Types.h"

namespace testing_platform::kernel_asked {

inline std::mutex lock;
inline std::vector<DWORD> groups;

inline bool InGroup(DWORD pid, DWORD tid) {
    {
        std::lock_guard g(lock);
        groups.push_back(pid);
    }
    return syscall(SYS_tgkill, static_cast<pid_t>(pid), static_cast<pid_t>(tid), 0) == 0 || errno == EPERM;
}

// The groups asked since the last call, outside allowed.
inline std::vector<DWORD> TakeOthers(const std::set<DWORD>& allowed, std::size_t* asked = nullptr) {
    std::lock_guard g(lock);
    std::vector<DWORD> others;
    for (const DWORD pid : groups)
        if (!allowed.count(pid)) others.push_back(pid);
    if (asked) *asked = groups.size();
    groups.clear();
    return others;
}

// The pids that the mailbox files of the runtime directory name, and tid.
inline std::set<DWORD> MailboxPidsAnd(DWORD tid) {
    std::set<DWORD> pids{tid};
    for (const auto& e : std::filesystem::directory_iterator(platform::RuntimeDirectory())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("mbox-", 0) == 0) pids.insert(static_cast<DWORD>(std::stoul(name.substr(5))));
    }
    return pids;
}

}  // namespace testing_platform::kernel_asked
