/*
 * Keeps posted jobs in one unsorted queue; a single thread sleeps until the earliest is due, then
 * runs it with the mutex released. The worker and waitUntilIdle() wait on the same condition
 * variable, so changes notify all waiters and each checks its own condition.
 */
#include "delayedwork.h"

#include <algorithm>

DelayedWork::~DelayedWork()
{
    stop();
    // The jthread asks the thread to stop and joins it.
}

void DelayedWork::post(std::chrono::milliseconds delay, Job job)
{
    std::lock_guard guard(m_mutex);
    if (m_stopped)
        return;
    m_jobs.push_back({std::chrono::steady_clock::now() + delay, std::move(job)});
    if (!m_thread.joinable()) {
        try {
            m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
        } catch (const std::system_error&) {
            // No thread will serve the queue: a job left in it would hold waitUntilIdle() until
            // its deadline.
            m_jobs.clear();
            return;
        }
    }
    m_changed.notify_all();
}

void DelayedWork::stop()
{
    {
        std::lock_guard guard(m_mutex);
        m_stopped = true;
        m_jobs.clear();
    }
    m_thread.request_stop();
    m_changed.notify_all();
}

bool DelayedWork::waitUntilIdle(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(m_mutex);
    return m_changed.wait_until(guard, deadline, [&] { return !m_running && m_jobs.empty(); });
}

void DelayedWork::serve(std::stop_token stop)
{
    std::unique_lock guard(m_mutex);
    while (!stop.stop_requested()) {
        if (m_jobs.empty()) {
            m_changed.wait(guard, stop, [&] { return !m_jobs.empty(); });
            continue;
        }
        // Posted with delays that may differ: the one due first goes first.
        const auto next =
            std::min_element(m_jobs.begin(), m_jobs.end(),
                             [](const Posted& a, const Posted& b) { return a.due < b.due; });
        const auto due = next->due;
        if (m_changed.wait_until(guard, stop, due, [&] { return m_jobs.empty(); }))
            continue;
        if (stop.stop_requested() || std::chrono::steady_clock::now() < due)
            continue;
        // Searched again, because a post() during the wait can invalidate the iterator or add an
        // earlier job. The queue cannot be empty here: the wait would have returned true.
        const auto first =
            std::min_element(m_jobs.begin(), m_jobs.end(),
                             [](const Posted& a, const Posted& b) { return a.due < b.due; });
        Job job = std::move(first->job);
        m_jobs.erase(first);
        // Set before unlocking, so that waitUntilIdle() does not take an emptied queue for idle
        // while the job runs. With the mutex free, the job itself may call post().
        m_running = true;
        guard.unlock();
        job(stop);
        guard.lock();
        m_running = false;
        m_changed.notify_all();
    }
}
