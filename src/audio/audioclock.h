#pragma once

#include <chrono>
#include <memory>

// Where an output takes its time from: the steady clock, or in tests a clock they advance, so
// that positions and ends come out exact rather than within the jitter of a sleep. Any thread.
class AudioClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~AudioClock() = default;
    virtual TimePoint now() const = 0;

    // The real one, shared.
    static std::shared_ptr<AudioClock> steady();
};
