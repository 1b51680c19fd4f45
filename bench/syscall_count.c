/* bench_syscall_count: preloaded into a program a benchmark measures (LD_PRELOAD), it counts
 * the program's socket, connect and file-open calls (open, openat, fopen and their 64-bit
 * names: the calls a program makes through the C library) into three 64-bit counters of the
 * file named by BENCH_SYSCALL_COUNTS, which the benchmark maps and reads while the program
 * runs (not a TKV_ name: a manager the benchmarks start gets none of theirs). Without that
 * variable it counts nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kSocket, kConnect, kOpen, kCounters };
static uint64_t* counters;

__attribute__((constructor)) static void MapCounters(void) {
    const char* path = getenv("BENCH_SYSCALL_COUNTS");
    if (!path || !*path) return;
    /* The raw call, so that mapping the counters is not counted. */
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* p = mmap(NULL, kCounters * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) counters = (uint64_t*)p;
}

static void Count(int which) {
    if (counters) __atomic_fetch_add(&counters[which], 1, __ATOMIC_RELAXED);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

__attribute__((visibility("default"))) int socket(int domain, int type, int protocol) {
    Count(kSocket);
    return NEXT(socket)(domain, type, protocol);
}

__attribute__((visibility("default"))) int connect(int fd, const struct sockaddr* addr, socklen_t len) {
    Count(kConnect);
    return NEXT(connect)(fd, addr, len);
}

static mode_t ModeOf(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    Count(kOpen);
    return NEXT(open)(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    Count(kOpen);
    return NEXT(open64)(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    Count(kOpen);
    return NEXT(openat)(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    Count(kOpen);
    return NEXT(openat64)(dir, path, flags, mode);
}

__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
    Count(kOpen);
    return NEXT(fopen)(path, mode);
}

__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
    Count(kOpen);
    return NEXT(fopen64)(path, mode);
}
