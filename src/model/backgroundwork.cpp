#include "backgroundwork.h"

#include <QThreadPool>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace BackgroundWork {

QThreadPool* pool()
{
    // Never destroyed: a job may still run while the process exits.
    static auto* const jobs = new QThreadPool;
    return jobs;
}

void start(std::function<void()> job)
{
    pool()->start([job = std::move(job)] {
        lowerThisThread();
        job();
    });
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

} // namespace BackgroundWork
