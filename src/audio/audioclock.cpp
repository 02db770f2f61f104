/*
 * Backs the shared real clock with the standard library's monotonic time.
 */
#include "audioclock.h"

namespace {

class SteadyClock : public AudioClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

std::shared_ptr<AudioClock> AudioClock::steady()
{
    // Built once, on the first call, even when threads race.
    static const std::shared_ptr<AudioClock> clock = std::make_shared<SteadyClock>();
    return clock;
}
