#include "enginethreads.h"

#include <condition_variable>
#include <mutex>

namespace EngineThreads {

namespace {

struct Count {
    std::mutex mutex;
    std::condition_variable none;
    int running = 0;
};

// Never destroyed: a thread abandoned at exit may still end after static destructors.
Count& count()
{
    static Count* const shared = new Count;
    return *shared;
}

} // namespace

void started()
{
    std::lock_guard lock(count().mutex);
    ++count().running;
}

void ended()
{
    std::lock_guard lock(count().mutex);
    if (--count().running == 0)
        count().none.notify_all();
}

bool waitForAll(std::chrono::milliseconds limit)
{
    std::unique_lock lock(count().mutex);
    return count().none.wait_for(lock, limit, [] { return count().running == 0; });
}

} // namespace EngineThreads
