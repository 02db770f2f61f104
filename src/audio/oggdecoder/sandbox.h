#pragma once

#include <sys/resource.h>

// Confines the decoder helper before it reads untrusted input. stb_vorbis has crashed, read
// through null pointers and asked for gigabytes on tiny malformed files; in here that can
// only end this process.
namespace Sandbox {

enum class Mode {
    Decode,  // reads descriptor 0, writes descriptor 1
    Headers, // receives descriptors over the socket on descriptor 0 and answers on it
};

// Address space, CPU time, no core files, no file writes, few descriptors.
bool limitResources(rlim_t cpuSeconds);
// no_new_privs and a seccomp allow-list; everything else kills the process.
bool restrict(Mode mode);

} // namespace Sandbox
