#pragma once

#include "uniquefd.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using Deadline = std::chrono::steady_clock::time_point;

// One running tolvane-ogg-decoder: the player's end of its channel (a pipe or a socket) and
// its process, which is killed and reaped at the latest when this object goes. The helper dies
// with the player (see OggDecoderProtocol). Used by one thread at a time; stopAll() from any.
// Plain C++ and POSIX so that the fuzz targets build it without Qt.
class OggDecoderProcess {
public:
    // The helper to start: $TOLVANE_OGG_DECODER, else tolvane-ogg-decoder beside the running
    // executable, else the installed one in libexec relative to it, else the one in the build
    // tree.
    static std::string program();

    // Starts program with args (from a thread that lives as long as the player, at the calling
    // thread's priority: ProcessLauncher). childInput becomes the child's descriptor 0,
    // childOutput its descriptor 1 (/dev/null when -1), stderr is /dev/null, the environment
    // holds the player's process id only; the caller's copies are its own to close. Absent when
    // the process cannot start, and after stopAll().
    static std::unique_ptr<OggDecoderProcess> start(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    int childInput, int childOutput,
                                                    UniqueFd channel);
    // The player is quitting: kills every helper it runs and starts none from now on. Waits for
    // nothing; each process is reaped by its owner.
    static void stopAll();
    ~OggDecoderProcess();
    OggDecoderProcess(const OggDecoderProcess&) = delete;
    OggDecoderProcess& operator=(const OggDecoderProcess&) = delete;

    pid_t pid() const { return m_pid; }
    int channel() const { return m_channel.get(); }
    // A descriptor that becomes readable to cancel (an eventfd): every wait ends then as if the
    // deadline had passed. -1 for none.
    void setCancel(int fd) { m_cancel = fd; }
    // Lowers the process's file-size limit, soft and hard, to bytes; false when refused.
    bool limitFileSize(int64_t bytes);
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
    // Leaves the processes stopAll() kills: from here on only this object signals the pid,
    // until it is reaped.
    void forget();
    void reap(int* status);
    pid_t m_pid;
    UniqueFd m_channel;
    int m_cancel = -1;
    bool m_reaped = false;
};
