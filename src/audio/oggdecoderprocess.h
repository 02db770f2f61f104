#pragma once

#include "uniquefd.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using Deadline = std::chrono::steady_clock::time_point;

// One running tolvane-ogg-decoder: the player's end of its channel (a pipe or a socket) and
// its process, which is killed and reaped at the latest when this object goes. Used by one
// thread at a time. Plain C++ and POSIX so that the fuzz targets build it without Qt.
class OggDecoderProcess {
public:
    // The helper to start: $TOLVANE_OGG_DECODER, else tolvane-ogg-decoder beside the running
    // executable, else the installed one in libexec relative to it, else the one in the build
    // tree.
    static std::string program();
    // Opens a source for the helper: a regular file only (a FIFO would block, a directory has
    // no stream), close-on-exec, with its offset at 0. Invalid when it cannot be opened.
    static UniqueFd openSource(const std::string& path);

    // Starts program with args. childInput becomes the child's descriptor 0, childOutput its
    // descriptor 1 (/dev/null when -1), stderr is /dev/null, the environment is empty; the
    // caller's copies are its own to close. Absent when the process cannot start.
    static std::unique_ptr<OggDecoderProcess> start(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    int childInput, int childOutput,
                                                    UniqueFd channel);
    ~OggDecoderProcess();
    OggDecoderProcess(const OggDecoderProcess&) = delete;
    OggDecoderProcess& operator=(const OggDecoderProcess&) = delete;

    pid_t pid() const { return m_pid; }
    int channel() const { return m_channel.get(); }
    // True when the channel has data or has ended before the deadline.
    bool waitReadable(Deadline deadline);
    // Exactly size bytes from the channel; false at its end, on an error or past the deadline.
    bool readExactly(void* data, size_t size, Deadline deadline);
    // Waits for the end of the channel and the exit of the process; true when both come before
    // the deadline and the exit status is 0. The process is reaped either way.
    bool finish(Deadline deadline);
    // Kills and reaps the process; later calls do nothing.
    void stop();

private:
    OggDecoderProcess(pid_t pid, UniqueFd channel);
    pid_t m_pid;
    UniqueFd m_channel;
    bool m_reaped = false;
};
