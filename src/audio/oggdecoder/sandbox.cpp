#include "sandbox.h"

#include "oggdecoderprotocol.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace Sandbox {

namespace {

// Only ever lowers: a hard limit the player itself runs under cannot be raised.
bool setLimit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0)
        return false;
    if (limit.rlim_max != RLIM_INFINITY) {
        hard = std::min(hard, limit.rlim_max);
        soft = std::min(soft, hard);
    }
    limit = {soft, hard};
    return setrlimit(resource, &limit) == 0;
}

struct FilterCloser {
    void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};

} // namespace

bool limitResources(Mode mode, rlim_t cpuSeconds)
{
    // CPU: soft limit sends SIGXCPU, the hard one a second later SIGKILL.
    const rlim_t fileSize = mode == Mode::Decode ? RLIM_INFINITY : 0;
    return setLimit(RLIMIT_AS, addressSpaceBytes, addressSpaceBytes) &&
           setLimit(RLIMIT_CPU, cpuSeconds, cpuSeconds + 1) && setLimit(RLIMIT_CORE, 0, 0) &&
           setLimit(RLIMIT_FSIZE, fileSize, fileSize) && setLimit(RLIMIT_NOFILE, 8, 8);
}

bool limitCpu(rlim_t cpuSeconds)
{
    return setLimit(RLIMIT_CPU, cpuSeconds, cpuSeconds + 1);
}

bool restrict(Mode mode)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    scmp_filter_ctx raw = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!raw)
        return false;
    std::unique_ptr<void, FilterCloser> filter(raw);

    bool ok = true;
    auto add = [&](uint32_t action, int syscall) {
        ok = ok && seccomp_rule_add(raw, action, syscall, 0) == 0;
    };
    auto addIf = [&](uint32_t action, int syscall, scmp_arg_cmp condition) {
        ok = ok && seccomp_rule_add(raw, action, syscall, 1, condition) == 0;
    };

    // Memory for malloc, never executable.
    for (int syscall : {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise),
                        SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn)})
        add(SCMP_ACT_ALLOW, syscall);
    for (int syscall : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
        addIf(SCMP_ACT_ALLOW, syscall, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));

#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime, in a sanitized build only: an alternate signal stack, and a
    // report on standard error when it finds something.
    for (int syscall :
         {SCMP_SYS(sigaltstack), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(sched_yield)})
        add(SCMP_ACT_ALLOW, syscall);
    addIf(SCMP_ACT_ALLOW, SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, 2));
#endif

    // FFmpeg sets its static tables up once (pthread_once), whose end wakes waiters that a
    // process of one thread never has: private wake-ups only.
    addIf(SCMP_ACT_ALLOW, SCMP_SYS(futex), SCMP_A1(SCMP_CMP_EQ, FUTEX_WAKE_PRIVATE));

    // The reader finds sizes by seeking; should FFmpeg or glibc ever ask for file status or the
    // memory size, refusal is harmless and keeps path lookups out entirely.
    for (int syscall : {SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(sysinfo)})
        add(SCMP_ACT_ERRNO(EPERM), syscall);

    // Only the descriptors it holds: received sources land on sourceDescriptor (the helper
    // refuses them anywhere else), which alone is read; the socket on descriptor 0 brings
    // requests. Descriptors are closed as their readers end.
    for (int syscall : {SCMP_SYS(read), SCMP_SYS(lseek)})
        addIf(SCMP_ACT_ALLOW, syscall, SCMP_A0(SCMP_CMP_EQ, OggDecoderProtocol::sourceDescriptor));
    add(SCMP_ACT_ALLOW, SCMP_SYS(close));
    addIf(SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), SCMP_A0(SCMP_CMP_EQ, 0));
    if (mode == Mode::Decode) {
        // Answers go to the pipe on descriptor 1, frames to the cache file. With the source
        // comes the CPU time it may take: this process's own CPU limit, and that one only, may
        // be read and set (only lowered: the hard limit stays where it was set before the
        // filter).
        addIf(SCMP_ACT_ALLOW, SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, 1));
        addIf(SCMP_ACT_ALLOW, SCMP_SYS(write),
              SCMP_A0(SCMP_CMP_EQ, OggDecoderProtocol::cacheDescriptor));
        ok = ok && seccomp_rule_add(raw, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2,
                                    SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_CPU)) == 0;
    } else {
        // Answers travel back over the socket.
        addIf(SCMP_ACT_ALLOW, SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, 0));
    }
    return ok && seccomp_load(raw) == 0;
}

} // namespace Sandbox
