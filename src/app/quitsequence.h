#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The way out of the process, within the time a user gives a quit. begin() when the event loop
// is asked to end (before the settings are saved): it stops the background jobs and starts the
// clock. end() after the orderly part (the settings on disk, the model and its players gone,
// the sound server's connection closed): it waits for the jobs until jobsDeadline after begin()
// and returns the status when none is left, so that the process ends as usual. A job still
// running then is blocked where it cannot see the stop (an open or read that never returns):
// the process leaves at once with _exit, which runs no destructor a job could race with, and
// all that needed saving is saved by then. Should the orderly part itself hang, the process
// leaves the same way at processDeadline after begin(). GUI thread; one per process.
class QuitSequence {
public:
    static constexpr std::chrono::milliseconds jobsDeadline{400};
    static constexpr std::chrono::milliseconds processDeadline{900};

    QuitSequence() = default;
    // Without end(), the process goes on: nothing is left to leave it early.
    ~QuitSequence();
    QuitSequence(const QuitSequence&) = delete;
    QuitSequence& operator=(const QuitSequence&) = delete;

    void begin();
    // Returns status, or ends the process with it.
    int end(int status);

private:
    void watch(std::chrono::steady_clock::time_point deadline);

    std::optional<std::chrono::steady_clock::time_point> m_began;
    std::atomic<int> m_status{0};
    std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_done = false; // guarded by m_mutex
    std::thread m_watchdog;
};
