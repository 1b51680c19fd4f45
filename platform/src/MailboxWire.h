#pragma once
// One post from a process to another on this machine: the datagram a mailbox socket carries, and
// where the mailbox of a process (or of one of its threads) lives in the runtime directory.
// Mailbox.cpp receives posts, Outbox.cpp sends them.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>

#include "platform/Types.h"

namespace platform::detail {

// One post on the wire. Both ends are this library on one machine, so fields travel in host
// order; the receiver checks the size, the magic and the kind before it believes anything else.
struct Datagram {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint32_t target;  // the window handle or the thread id
    std::uint32_t message;
    std::uint64_t wParam;
    std::uint64_t lParam;
};
static_assert(sizeof(Datagram) == 32);

inline constexpr std::uint32_t kMagic = 0x4D564B54;  // "TKVM"
inline constexpr std::uint32_t kToWindow = 1;
inline constexpr std::uint32_t kToThread = 2;

// A monotonic clock in ms.
std::uint64_t MonotonicMs();

// The address of the mailbox of a process (tid 0) or the own mailbox of one of its threads;
// false when this process has no runtime directory (said once) or the path does not fit.
bool MailboxAddress(DWORD pid, sockaddr_un& addr, socklen_t& len, DWORD tid = 0);
// The pid and the thread (0 for a process's mailbox) that a mailbox's file name names, as
// MailboxAddress makes it: "mbox-PID" or "mbox-PID.TID". false for any other name.
bool MailboxNamed(const char* name, DWORD* pid, DWORD* tid);

}  // namespace platform::detail
