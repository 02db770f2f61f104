#include "backgroundwork.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace BackgroundWork {

namespace {

std::stop_source& stopping()
{
    static std::stop_source source;
    return source;
}

void waitForJobs()
{
    pool()->waitForDone();
    promptPool()->waitForDone();
}

// Jobs use Qt and hand results to the GUI thread: the application, as it ends, waits for them
// as it waits for Qt's own pool. Not destroyed with the statics after that: the order of their
// destruction is not this pool's to know.
QThreadPool* makePool()
{
    static std::atomic<bool> waited{false};
    auto* created = new QThreadPool;
    if (QCoreApplication::instance() && !waited.exchange(true))
        qAddPostRoutine(&waitForJobs);
    return created;
}

int milliseconds(std::chrono::steady_clock::duration duration)
{
    const auto count = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<decltype(count)>(count, 0, 1 << 30));
}

} // namespace

QThreadPool* pool()
{
    static auto* const jobs = makePool();
    return jobs;
}

QThreadPool* promptPool()
{
    static auto* const jobs = makePool();
    return jobs;
}

void start(std::function<void()> job)
{
    if (stopping().stop_requested())
        return;
    pool()->start([job = std::move(job)] {
        lowerThisThread();
        job();
    });
}

bool startPrompt(std::function<void()> job)
{
    if (stopping().stop_requested())
        return false;
    promptPool()->start(std::move(job));
    return true;
}

void lowerThisThread()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // Batch: a waking job never preempts a running thread. The nice value on Linux is the
    // thread's own (setpriority with a thread id), not the process's.
    const sched_param parameters{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (current < backgroundNice)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), backgroundNice);
}

std::stop_token stopToken()
{
    return stopping().get_token();
}

void stop()
{
    stopping().request_stop();
    pool()->clear();
    promptPool()->clear();
}

bool waitUntilIdle(std::chrono::steady_clock::time_point deadline)
{
    for (QThreadPool* jobs : {pool(), promptPool()}) {
        if (!jobs->waitForDone(milliseconds(deadline - std::chrono::steady_clock::now())))
            return false;
    }
    return true;
}

} // namespace BackgroundWork
