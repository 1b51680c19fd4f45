// init_storm_client: one diagnostic program of the start-up storm (init_storm_bench). It says
// "ready" once loaded, waits for a line on standard input, calls InitSystem and writes
// "<count> <microseconds>", then waits for another line (or the end of its input), ends its
// session and exits.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "Selvane32.h"

int main() {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return 1;
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t count = InitSystem(0, 0, 0, "");
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%d %lld\n", static_cast<int>(count), static_cast<long long>(us.count()));
    std::fflush(stdout);
    std::getline(std::cin, line);
    if (count > 0) SelvaneTerminateSession();
    return 0;
}
