#pragma once

#include "uniquefd.h"

#include <QString>

#include <sys/types.h>

// Opens a path that the user or a folder gave, for reading, without ever blocking: a FIFO, a
// device, a socket or a directory in the place of an audio file fails at once instead of
// hanging the open or the first read. The check is made on the opened descriptor, so a file
// swapped between a look at the name and the open cannot slip through. Any thread.
namespace RegularFile {

struct Opened {
    UniqueFd fd;    // invalid when the path is no regular file that can be read
    off_t size = 0; // the size when it was opened
};

Opened open(const QString& path);
Opened open(const char* path);
// The same through a descriptor of the folder the name is in.
Opened openAt(int folderFd, const char* name);

} // namespace RegularFile
