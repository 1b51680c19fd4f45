// loadcycles: a diagnostic program of the tests that loads the client library only for a while,
// again and again. It links neither the client library nor the platform library: each cycle
// loads the library named on its command line with dlopen, calls InitSystem, registers for the
// link notice (which the manager posts to the library's relay thread at once when the link is up)
// and withdraws the registration, calls SelvaneTerminateSession, and unloads the library with
// dlclose, without a pause. (A machine call would do as well once, but a hundred of them without
// a pause outrun the simulator's answers, and the stack refuses calls beyond its limit.)
// It takes one command a line on standard input and answers each with one line:
//
//   cycles <n>   -> "done <n> <failed>"   n cycles; failed counts the cycles in which a call
//                                         gave its failure value (the first is named on stderr)
//   quit         -> ends the program (exit code 0)
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using InitSystemFn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t, const char*);
using NotifyFn = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);
using TerminateFn = std::int32_t (*)();

constexpr std::uint32_t kReplyMessage = 0x1234;
constexpr std::uint32_t kLinkCategory = 97;

// One cycle; empty when every call was answered, else what failed.
std::string Cycle(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::string("dlopen: ") + dlerror();
    auto initSystem = reinterpret_cast<InitSystemFn>(dlsym(handle, "InitSystem"));
    auto registerFor = reinterpret_cast<NotifyFn>(dlsym(handle, "SELVANERegisterForNotify"));
    auto unregisterFor = reinterpret_cast<NotifyFn>(dlsym(handle, "SELVANEUnRegisterForNotify"));
    auto terminate = reinterpret_cast<TerminateFn>(dlsym(handle, "SelvaneTerminateSession"));
    std::string failed;
    if (!initSystem || !registerFor || !unregisterFor || !terminate) {
        failed = "an export is missing";
    } else if (const std::int32_t count = initSystem(0, 0, 0, ""); count < 1) {
        failed = "InitSystem " + std::to_string(count);
    } else if (const std::int32_t taken = registerFor(0, kReplyMessage, kLinkCategory); taken != 1) {
        failed = "SELVANERegisterForNotify " + std::to_string(taken);
        terminate();
    } else if (const std::int32_t withdrawn = unregisterFor(0, kReplyMessage, kLinkCategory); withdrawn != 1) {
        failed = "SELVANEUnRegisterForNotify " + std::to_string(withdrawn);
        terminate();
    } else if (const std::int32_t ended = terminate(); ended != 1) {
        failed = "SelvaneTerminateSession " + std::to_string(ended);
    }
    if (dlclose(handle) != 0 && failed.empty()) failed = std::string("dlclose: ") + dlerror();
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: loadcycles <library>\n");
        return 2;
    }
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "quit") break;
        long n = 0;
        if (verb != "cycles" || !(in >> n) || n < 0) {
            std::printf("error %s\n", line.c_str());
            std::fflush(stdout);
            continue;
        }
        long failed = 0;
        for (long i = 0; i < n; ++i) {
            const std::string why = Cycle(argv[1]);
            if (why.empty()) continue;
            if (failed++ == 0) std::fprintf(stderr, "loadcycles: cycle %ld: %s\n", i + 1, why.c_str());
        }
        std::printf("done %ld %ld\n", n, failed);
        std::fflush(stdout);
    }
    return 0;
}
