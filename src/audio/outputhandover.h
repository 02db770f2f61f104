#pragma once

#include "audioclock.h"
#include "audiooutput.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// A step from one file to the next on the same stream: the engine of the file stepped from
// crossfades its stream into the next file's sound and hands the stream over, so that the new
// sound takes the place of the old one exactly where the old one's fade would have been, with
// no stream to start and nothing to wait for. Both engines meet here, each on its thread.
struct OutputHandover {
    enum class State {
        Open,      // the next engine is not ready yet
        NextReady, // it is: next, rate, channels and keptAt say what it plays
        Given,     // the stream plays the next sound; output holds it for the next engine
        Refused,   // no stream to give (paused, another kind, another rate): each its own
        Abandoned, // the next engine went on without it
    };
    static constexpr std::chrono::milliseconds patience{100};

    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Open;                   // guarded by mutex
    RenderSource* next = nullptr;                // guarded by mutex; valid while NextReady
    int rate = 0;                                // guarded by mutex
    int channels = 0;                            // guarded by mutex
    std::optional<AudioClock::TimePoint> keptAt; // guarded by mutex
    std::unique_ptr<AudioOutput> output;         // guarded by mutex: Given, until taken
};
