#include "backgroundwork.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace {

struct Priority {
    int policy = -1;
    int nice = -100;
};

Priority ofThisThread()
{
    errno = 0;
    return {sched_getscheduler(0), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))};
}

} // namespace

// A busy machine takes its time from the slow jobs, never from the audio threads: a job, the
// threads it starts and the helper processes it spawns run as batch work at a higher nice
// value, while the thread that started the job keeps its own.
TEST(BackgroundWork, JobsAndWhatTheyStartRunBelowTheAudioThreads)
{
    const Priority caller = ofThisThread();
    std::promise<Priority> job, thread;
    std::promise<QByteArray> helper;
    BackgroundWork::start([&] {
        job.set_value(ofThisThread());
        std::jthread([&] { thread.set_value(ofThisThread()); }).join();
        QProcess process;
        process.start(QStringLiteral("nice"), {});
        process.waitForFinished();
        helper.set_value(process.readAllStandardOutput().trimmed());
    });
    for (const Priority& p : {job.get_future().get(), thread.get_future().get()}) {
        EXPECT_EQ(p.policy, SCHED_BATCH);
        EXPECT_GE(p.nice, BackgroundWork::backgroundNice);
    }
    EXPECT_GE(helper.get_future().get().toInt(), BackgroundWork::backgroundNice);
    const Priority after = ofThisThread();
    EXPECT_EQ(after.policy, caller.policy);
    EXPECT_EQ(after.nice, caller.nice);
}
