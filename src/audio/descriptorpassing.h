#pragma once

#include <sys/types.h>

#include <cstddef>

// Sends a descriptor with a small payload over a Unix socket (SCM_RIGHTS), retrying on EINTR.
// A peer that died must not end this process: no SIGPIPE. Returns what sendmsg returned.
ssize_t sendDescriptor(int socket, int descriptor, const void* payload, std::size_t size);
