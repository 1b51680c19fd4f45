// mossfen32: the light interface manager a report tool asks for (load type 2). It replaces
// itself with the full manager of its own install directory, run as "Trellan32 CUSTOMER", so
// the report tool gets notifications, accounting and the system manager from the one manager
// every other client shares, with its window hidden.
//
// The caller's command line is not passed on: the manager hides its window only for exactly
// "CUSTOMER", and nothing a caller writes after the switch reaches the manager's arguments.
// exec, never a shell; the launcher that started this program already left it only standard
// input, output and error, in a session of its own.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"

int main() {
    const std::string program = platform::InstallDirectory() + "/Trellan32";
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("CUSTOMER"), nullptr};
    execv(program.c_str(), argv);
    std::fprintf(stderr, "mossfen32: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
