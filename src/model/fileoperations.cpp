/*
 * Runs operations one at a time on a detached thread that takes them from two queues, the urgent
 * one first. Callers and thread meet only in the shared Queue, under its mutex, which is released
 * while an operation runs. Two counters tell a waiting caller how far the urgent work has come.
 */
#include "fileoperations.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Shared with the thread, which may outlive the owner when an operation hangs.
struct FileOperations::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable urgentDone;
    std::deque<Operation> urgent;     // guarded by mutex
    std::deque<Operation> background; // guarded by mutex
    uint64_t urgentHanded = 0;        // guarded by mutex
    uint64_t urgentFinished = 0;      // guarded by mutex
    uint64_t started = 0;             // guarded by mutex
    bool stopping = false;            // guarded by mutex

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !urgent.empty() || !background.empty() || stopping; });
            const bool isUrgent = !urgent.empty();
            // Urgent operations are still run after stopping is set; the thread ends only once
            // that queue is empty.
            if (!isUrgent && (stopping || background.empty()))
                return;
            std::deque<Operation>& from = isUrgent ? urgent : background;
            Operation operation = std::move(from.front());
            from.pop_front();
            const uint64_t number = ++started;
            lock.unlock();
            // An operation that throws must not end the thread: the ones behind it still run.
            try {
                operation(number);
            } catch (...) {
            }
            // Destroys what the operation captured while the mutex is free, and before the
            // operation counts as finished.
            operation = nullptr;
            lock.lock();
            if (isUrgent) {
                ++urgentFinished;
                urgentDone.notify_all();
            }
        }
    }
};

FileOperations::FileOperations() : m_queue(std::make_shared<Queue>())
{
    // The thread holds its own reference to the queue, which therefore lives until run returns.
    std::thread([queue = m_queue] { queue->run(); }).detach();
}

FileOperations::~FileOperations()
{
    // Must come before the lock below, since finishUrgent takes the same mutex.
    finishUrgent(finishWait);
    const std::lock_guard lock(m_queue->mutex);
    m_queue->stopping = true;
    m_queue->background.clear();
    m_queue->wake.notify_all();
}

void FileOperations::urgent(Operation operation)
{
    const std::lock_guard lock(m_queue->mutex);
    m_queue->urgent.push_back(std::move(operation));
    ++m_queue->urgentHanded;
    m_queue->wake.notify_all();
}

void FileOperations::background(Operation operation)
{
    const std::lock_guard lock(m_queue->mutex);
    m_queue->background.push_back(std::move(operation));
    m_queue->wake.notify_all();
}

bool FileOperations::finishUrgent(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_queue->mutex);
    // Fixed at the call, so later operations do not lengthen the wait. Urgent ones finish in
    // order: with 5 handed over and 3 finished, it waits for the count to reach 5.
    const uint64_t target = m_queue->urgentHanded;
    return m_queue->urgentDone.wait_for(lock, timeout,
                                        [&] { return m_queue->urgentFinished >= target; });
}
