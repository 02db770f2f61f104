#include "quitsequence.h"

#include "backgroundwork.h"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

// Each case runs in a child process of its own (the stop is for good); an alarm ends a child
// that hangs, which fails the case instead of holding the run.
constexpr unsigned hangLimitSeconds = 20;

// Starts a job and returns once it runs.
template <typename Job> void startAndWait(Job job)
{
    auto started = std::make_shared<QSemaphore>();
    BackgroundWork::start([started, job] {
        started->release();
        job();
    });
    started->acquire();
}

class QuitSequenceTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A job blocked in a read that never returns cannot see the stop: the process leaves it behind,
// with the status it was to end with, instead of waiting for it.
TEST_F(QuitSequenceTest, AJobBlockedInASystemCallIsLeftBehind)
{
    EXPECT_EXIT(
        {
            ::alarm(hangLimitSeconds);
            int pipe[2];
            if (::pipe(pipe) != 0)
                std::exit(90);
            startAndWait([fd = pipe[0]] {
                char byte = 0;
                [[maybe_unused]] const ssize_t read = ::read(fd, &byte, 1);
            });
            QuitSequence quit;
            quit.begin();
            quit.end(3);
            std::exit(91); // returned: the process would have waited in the destructors
        },
        ::testing::ExitedWithCode(3), "");
}

// Jobs that look at the stop end: the process goes on its usual way out, and jobs queued or
// started after the stop never run.
TEST_F(QuitSequenceTest, JobsThatSeeTheStopEndAndTheProcessEndsAsUsual)
{
    EXPECT_EXIT(
        {
            ::alarm(hangLimitSeconds);
            BackgroundWork::pool()->setMaxThreadCount(1);
            static std::atomic<bool> queuedRan{false};
            static std::atomic<bool> laterRan{false};
            startAndWait([] {
                const std::stop_token stop = BackgroundWork::stopToken();
                while (!stop.stop_requested())
                    ::usleep(1000);
            });
            BackgroundWork::start([] { queuedRan = true; });
            QuitSequence quit;
            quit.begin();
            BackgroundWork::start([] { laterRan = true; });
            const int status = quit.end(3);
            std::exit(status == 3 && !queuedRan && !laterRan ? 42 : 92);
        },
        ::testing::ExitedWithCode(42), "");
}

// The orderly part itself hangs (a thread it joins is stuck): the process leaves all the same.
TEST_F(QuitSequenceTest, AnOrderlyPartThatHangsEndsAnyway)
{
    EXPECT_EXIT(
        {
            ::alarm(hangLimitSeconds);
            QuitSequence quit;
            quit.begin();
            for (;;)
                ::pause();
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
