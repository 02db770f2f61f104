#pragma once

#include <sys/resource.h>

// Confines the decoder helper before it reads untrusted input. Decoders of this format have
// crashed, read through null pointers and asked for gigabytes on tiny malformed files; in here
// that can only end this process.
namespace Sandbox {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space for its shadow memory before main: no
// limit fits around it. Its own cap on single allocations (main.cpp) stands in for this one.
inline constexpr rlim_t addressSpaceBytes = RLIM_INFINITY;
#else
// Half a gigabyte: legitimate streams need a few megabytes. A gigabyte let one fuzzed comment
// header allocate and touch 950 MB over five seconds before the decoder then in use gave up; at
// this size the first huge allocation fails at once.
inline constexpr rlim_t addressSpaceBytes = rlim_t(512) << 20;
#endif

enum class Mode {
    Decode,  // receives its source and cache file over the socket on descriptor 0, reads the
             // one, writes the other and descriptor 1
    Headers, // receives sources over the socket on descriptor 0 and answers on it
};

// Address space, CPU time, no core files, few descriptors; no file writes but, decoding, to
// the cache file (whose size the player limits before it hands the file over).
bool limitResources(Mode mode, rlim_t cpuSeconds);
// Lowers the CPU time limit once the work is known (DecodeOnRequest may).
bool limitCpu(rlim_t cpuSeconds);
// no_new_privs and a seccomp allow-list; everything else kills the process.
bool restrict(Mode mode);

} // namespace Sandbox
