#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

// Small jobs run one after another on a thread of this object's own, each no sooner than its
// delay after it was posted: work that must not compete with what the user waits for (the
// first sound). The thread starts with the first job; stop() cancels what waits and tells the
// running job (through its stop token), and the object's end also waits for the thread. Any
// thread.
class DelayedWork {
public:
    using Job = std::function<void(std::stop_token)>;

    DelayedWork() = default;
    ~DelayedWork();
    DelayedWork(const DelayedWork&) = delete;
    DelayedWork& operator=(const DelayedWork&) = delete;

    void post(std::chrono::milliseconds delay, Job job);
    // Drops the jobs that wait and asks the running one to stop; returns at once.
    void stop();
    // True when no job runs or waits by the deadline.
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

private:
    void serve(std::stop_token stop);
    struct Posted {
        std::chrono::steady_clock::time_point due;
        Job job;
    };
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<Posted> m_jobs; // guarded by m_mutex
    bool m_running = false;    // guarded by m_mutex: a job runs
    bool m_stopped = false;    // guarded by m_mutex
    std::jthread m_thread;     // started by the first post, under m_mutex
};
