#pragma once

#include "oggdecodestream.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

// The one decoder helper a cache keeps started ahead of the next decode, its libraries loaded
// and its filter on (starting one costs more than decoding the first seconds). Any thread.
class OggSpareHelper {
public:
    // The CPU a spare may ever be given; a decode that may take more starts its own helper.
    static constexpr std::chrono::seconds maxCpu = std::chrono::hours(1);

    explicit OggSpareHelper(std::string program) : m_program(std::move(program)) {}

    // The waiting spare, if there is one; none waits afterwards.
    std::unique_ptr<OggDecodeStream::Spare> take();
    // Starts a spare unless one is waiting (or after stop()). Takes as long as a process start.
    void start();
    // Ends the waiting spare; none is started from now on.
    void stop();

private:
    const std::string m_program;
    std::mutex m_mutex;
    std::unique_ptr<OggDecodeStream::Spare> m_spare; // guarded by m_mutex
    bool m_stopped = false;                          // guarded by m_mutex
};
