#include "processlauncher.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

struct Start {
    pid_t* pid;
    const char* path;
    const posix_spawn_file_actions_t* actions;
    const posix_spawnattr_t* attributes;
    char* const* argv;
    char* const* environment;
    int result = 0;
    bool done = false;
};

// One thread that starts processes, at the priority it was created with (that of the thread
// that first needed it). Never ends, never destroyed: its children die with it.
class Launcher {
public:
    Launcher() : m_thread([this] { serve(); }) {}

    int run(Start& start)
    {
        std::unique_lock guard(m_mutex);
        m_starts.push_back(&start);
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return start.done; });
        return start.result;
    }

private:
    void serve()
    {
        std::unique_lock guard(m_mutex);
        for (;;) {
            m_changed.wait(guard, [&] { return !m_starts.empty(); });
            Start* start = m_starts.front();
            m_starts.pop_front();
            guard.unlock();
            const int result = posix_spawn(start->pid, start->path, start->actions,
                                           start->attributes, start->argv, start->environment);
            guard.lock();
            start->result = result;
            start->done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Start*> m_starts; // guarded by m_mutex
    std::thread m_thread;        // runs for the life of the process
};

// The launchers, by policy and nice value. A child made by fork() (the tests make such
// children) has none of their threads: it starts with none of them.
struct Launchers {
    std::mutex mutex;
    std::map<std::pair<int, int>, Launcher*> byPriority; // guarded by mutex
};

Launchers*& launchers()
{
    static Launchers* all = [] {
        pthread_atfork([] { launchers()->mutex.lock(); }, [] { launchers()->mutex.unlock(); },
                       [] { launchers() = new Launchers; });
        return new Launchers;
    }();
    return all;
}

} // namespace

namespace ProcessLauncher {

int spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attributes, char* const argv[], char* const environment[])
{
    // The calling thread's own policy and nice value (both are per thread on Linux).
    const int policy = sched_getscheduler(0);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (policy < 0 || (nice == -1 && errno != 0))
        return posix_spawn(pid, path, actions, attributes, argv, environment);

    Launcher* launcher = nullptr;
    {
        Launchers* all = launchers();
        std::lock_guard guard(all->mutex);
        Launcher*& found = all->byPriority[{policy, nice}];
        // Made by this thread, so that it inherits this thread's priority.
        try {
            if (!found)
                found = new Launcher;
        } catch (const std::system_error&) {
        }
        launcher = found;
    }
    if (!launcher)
        return posix_spawn(pid, path, actions, attributes, argv, environment);
    Start start{pid, path, actions, attributes, argv, environment};
    return launcher->run(start);
}

} // namespace ProcessLauncher
