#include "backgroundwork.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace BackgroundWork {

namespace {
void waitForJobs()
{
    pool()->waitForDone();
}
} // namespace

QThreadPool* pool()
{
    static auto* const jobs = [] {
        // Jobs use Qt and hand results to the GUI thread: the application, as it ends, waits for
        // them as it waits for Qt's own pool. Not destroyed with the statics after that: the
        // order of their destruction is not this pool's to know.
        auto* created = new QThreadPool;
        if (QCoreApplication::instance())
            qAddPostRoutine(&waitForJobs);
        return created;
    }();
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
