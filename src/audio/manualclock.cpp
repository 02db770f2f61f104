/*
 * Moves time forward by hand and then runs the listeners on the advancing thread, one advancing
 * thread at a time.
 */
#include "manualclock.h"

#include <vector>

AudioClock::TimePoint ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::advance(std::chrono::nanoseconds by)
{
    std::lock_guard calling(m_calling);
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_mutex);
        m_now += by;
        for (const auto& [handle, listener] : m_listeners)
            listeners.push_back(listener);
    }
    // The copies run with m_mutex released, so a listener can call now(), which would otherwise
    // deadlock on the non-recursive mutex.
    for (const auto& listener : listeners)
        listener();
}

int ManualClock::subscribe(std::function<void()> listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.emplace(m_next, std::move(listener));
    return m_next++;
}

void ManualClock::unsubscribe(int handle)
{
    // After this returns the listener is not running and will not run again.
    std::lock_guard calling(m_calling);
    std::lock_guard lock(m_mutex);
    m_listeners.erase(handle);
}
