#pragma once
// The runtime directory: where the processes of one user meet (mailboxes, the local RPC
// sockets, single-instance claims, named events). It stands in for the session namespace the
// Windows kernel gives named objects, so it must be private to the user: the rule it keeps is
// that nothing is created or bound in a directory that another user could reach or replace.
//
// $TKV_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tkv, else tkv-<uid> in the system's temporary
// directory; made absolute, missing parts created with mode 0700. A process's mailbox follows
// the directory in force: when the environment names another one, the process's next window or
// thread moves its mailbox there (tests give each process, or each case, one of its own).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace platform {

// The longest file name this layer makes inside the runtime directory. The directory's path
// must leave room for it in a Unix socket address (108 bytes with the terminator).
inline constexpr std::size_t kRuntimeNameMax = 48;

// The checked runtime directory, created when missing. Empty when it is refused (not a
// directory, a symbolic link, owned by another user, reachable by group or others, too long
// for the socket names inside it, or not creatable); *reason then names it and says why.
PLATFORM_API std::string RuntimeDirectory(std::string* reason = nullptr);

// A file name for an object named by a class, an interface or an event: `kind` (a short word
// of this layer), '-', then the name with every character other than letters, digits, '.',
// '_' and '-' replaced by '_'. When a character was replaced or the result would be longer than
// kRuntimeNameMax, the name is cut and a hash of the whole name appended, so different names
// never share a file and no name can leave the directory.
PLATFORM_API std::string RuntimeFileName(std::string_view kind, std::string_view name);

// Sets (value null: unsets) a variable of the process environment under the lock under which
// RuntimeDirectory reads it: threads of this layer may resolve the directory at any time (the
// client library's start-up thread does when it binds), and setenv beside a getenv on another
// thread is undefined. A host that changes TKV_RUNTIME_DIR or XDG_RUNTIME_DIR while threads run
// does it through this.
PLATFORM_API void SetEnvironment(const char* name, const char* value);

}  // namespace platform
