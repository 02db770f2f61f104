// A slow disk for tests, preloaded into a process (LD_PRELOAD): every read and seek of a file
// under $TOLVANE_SLOW_DIR takes $TOLVANE_SLOW_MS milliseconds longer, as on a network share or
// a drive waking up. Opens, reads and seeks of such files made on the process's main thread
// (the GUI thread) are counted: tolvane_slow_main_thread_calls() tells how many, and the count
// is kept in the file $TOLVANE_SLOW_REPORT when that is set (written at once and at each call
// counted, so that it holds however the process ends). $TOLVANE_SLOW_WAITING names a file made
// when a delay begins, for tests that need to know a thread is held.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum { maxFds = 65536 };
static atomic_bool slow[maxFds];
static atomic_long mainThreadCalls;

static int isMainThread(void)
{
    return syscall(SYS_gettid) == getpid();
}

static void delay(void)
{
    const char* text = getenv("TOLVANE_SLOW_MS");
    const long ms = text ? atol(text) : 0;
    if (ms <= 0)
        return;
    const char* waiting = getenv("TOLVANE_SLOW_WAITING");
    if (waiting && *waiting) {
        FILE* mark = fopen(waiting, "w");
        if (mark)
            fclose(mark);
    }
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

static int underSlowDir(const char* path)
{
    const char* dir = getenv("TOLVANE_SLOW_DIR");
    if (!dir || !*dir || !path)
        return 0;
    const size_t length = strlen(dir);
    return strncmp(path, dir, length) == 0 && (path[length] == '/' || path[length] == 0);
}

static int isSlow(int fd)
{
    return fd >= 0 && fd < maxFds && atomic_load(&slow[fd]);
}

static void report(long count)
{
    const char* file = getenv("TOLVANE_SLOW_REPORT");
    if (!file || !*file)
        return;
    FILE* out = fopen(file, "w");
    if (!out)
        return;
    fprintf(out, "%ld\n", count);
    fclose(out);
}

__attribute__((constructor)) static void start(void)
{
    report(0);
}

static void slowCall(int fd)
{
    if (!isSlow(fd))
        return;
    if (isMainThread())
        report(atomic_fetch_add(&mainThreadCalls, 1) + 1);
    delay();
}

static int opened(int fd, const char* path);

// Relative names count as under the slow folder when the folder they are opened in does.
static int openedAt(int dir, int fd, const char* path)
{
    if (path[0] != '/' && isSlow(dir) && fd >= 0 && fd < maxFds) {
        atomic_store(&slow[fd], 1);
        slowCall(fd);
        return fd;
    }
    return opened(fd, path);
}

static int opened(int fd, const char* path)
{
    if (fd >= 0 && fd < maxFds) {
        const int mark = underSlowDir(path);
        atomic_store(&slow[fd], mark);
        if (mark)
            slowCall(fd);
    }
    return fd;
}

long tolvane_slow_main_thread_calls(void)
{
    return atomic_load(&mainThreadCalls);
}


// The libc function a wrapper stands in front of.
#define REAL(name)                                                                                \
    static __typeof__(&name) real_##name;                                                        \
    if (!real_##name)                                                                             \
    real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(args, int)
                                                                     : 0;
}

int open(const char* path, int flags, ...)
{
    REAL(open);
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(real_open(path, flags, mode), path);
}

int open64(const char* path, int flags, ...)
{
    REAL(open64);
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(real_open64(path, flags, mode), path);
}

int openat(int dir, const char* path, int flags, ...)
{
    REAL(openat);
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openedAt(dir, real_openat(dir, path, flags, mode), path);
}

int openat64(int dir, const char* path, int flags, ...)
{
    REAL(openat64);
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openedAt(dir, real_openat64(dir, path, flags, mode), path);
}

int close(int fd)
{
    REAL(close);
    if (fd >= 0 && fd < maxFds)
        atomic_store(&slow[fd], 0);
    return real_close(fd);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    REAL(read);
    slowCall(fd);
    return real_read(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    REAL(pread);
    slowCall(fd);
    return real_pread(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    REAL(pread64);
    slowCall(fd);
    return real_pread64(fd, buffer, count, offset);
}

ssize_t readv(int fd, const struct iovec* vectors, int count)
{
    REAL(readv);
    slowCall(fd);
    return real_readv(fd, vectors, count);
}

off_t lseek(int fd, off_t offset, int whence)
{
    REAL(lseek);
    slowCall(fd);
    return real_lseek(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence)
{
    REAL(lseek64);
    slowCall(fd);
    return real_lseek64(fd, offset, whence);
}
