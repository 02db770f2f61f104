#pragma once

#include "audioclock.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// What the owner of a player asks of its engine thread, carried out in the order sent.
class PlayerChannel;
struct OutputHandover;

struct PlayerCommand {
    enum class Kind {
        Prepare,       // decode the first buffer
        PrepareOutput, // and open the output stream, paused
        Play,
        Pause,
        Stop,   // pause and release the output stream
        Seek,   // to `frame`
        Loops,  // `loops`: -1 for ever, 0 once
        Region, // from `frame` to `end` (-1: the file's end)
        Gain,
        StreamName,
        Volume,         // the stream's own volume at the sound server: `volume`
        VolumeListener, // told the stream's volume: `listener`
        HandOver,       // stop, crossfading the stream into the next file's sound (`handover`)
        Sync,           // nothing: waited for, it tells that everything sent before has been done
        Quit,
    };
    Kind kind = Kind::Sync;
    uint64_t seq = 0;
    int64_t frame = 0;
    int64_t end = -1;
    int loops = 0;
    float gain = 1.0f;
    QByteArray name;
    // Play after a step, and HandOver: the two engines' meeting point (OutputHandover); with
    // `keptAt`, the new sound goes on in time from that moment (see AudioOutput::catchUp).
    std::shared_ptr<OutputHandover> handover;
    std::optional<AudioClock::TimePoint> keptAt;
    double volume = 1;
    std::function<void(double)> listener;
};

// What the engine last published: where the sound is and what the player is doing.
struct PlayerSnapshot {
    uint64_t applied = 0; // the seq of the last command carried out
    bool playing = false;
    // The frame being heard at `at`; while `advancing` it moves on in real time from there, as
    // far as `limit` (the end of what is decoded without a jump).
    int64_t frame = 0;
    bool advancing = false;
    int64_t limit = 0;
    AudioClock::TimePoint at{};
    std::shared_ptr<AudioClock> clock;
    double duration = 0;
    int64_t loopsHeard = 0;
    bool prepared = false;  // the first buffer is decoded
    bool hasOutput = false; // an output stream is open
    bool usesSoundServer = false;
    bool missesSoundServer = false;
};

// The meeting point of a player's owner and its engine thread: a queue of commands one way,
// the latest snapshot the other. Its lock is held only to copy a command or a snapshot, never
// across work. Any thread.
class PlayerChannel {
public:
    // The owner: queues a command and returns its seq.
    uint64_t send(PlayerCommand command);
    // The engine: the commands sent so far, waiting for one until `until` (none: for ever).
    std::deque<PlayerCommand> take(std::optional<AudioClock::TimePoint> until);
    bool hasCommands() const;
    void publish(const PlayerSnapshot& snapshot);
    PlayerSnapshot snapshot() const;
    // Waits until the command of seq has been carried out and a snapshot after it published;
    // false when the limit passed first.
    bool waitFor(uint64_t seq, std::chrono::milliseconds limit) const;
    uint64_t lastSent() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_commandArrived;
    mutable std::condition_variable m_published;
    std::deque<PlayerCommand> m_commands; // guarded by m_mutex
    uint64_t m_sent = 0;                  // guarded by m_mutex
    PlayerSnapshot m_snapshot;            // guarded by m_mutex
};
