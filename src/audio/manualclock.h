#pragma once

#include "audioclock.h"

#include <functional>
#include <map>
#include <mutex>

// A clock that moves only when told to. What runs in real time against it (a NullOutput
// consuming frames) is called back on the advancing thread, after the time has moved, so that
// when advance() returns everything due by then has happened. Any thread.
class ManualClock : public AudioClock {
public:
    TimePoint now() const override;
    void advance(std::chrono::nanoseconds by);

    // Called after each advance; returns a handle for unsubscribe(). Listeners must not
    // subscribe or unsubscribe from within the call.
    int subscribe(std::function<void()> listener);
    void unsubscribe(int handle);

private:
    mutable std::mutex m_mutex;
    TimePoint m_now{std::chrono::hours(1)};
    std::recursive_mutex m_calling; // held while listeners run, so unsubscribe waits for them
    std::map<int, std::function<void()>> m_listeners; // guarded by m_mutex
    int m_next = 0;                                   // guarded by m_mutex
};
