#pragma once

#include "audiooutput.h"
#include "playerchannel.h"
#include "playerlane.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioFile;
struct OutputHandover;
using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

// What stands behind an AudioPlayer: a thread of its own that owns the file's reader and the
// output, carries out the owner's commands in order, decodes into the live lane's ring ahead
// of the output, and publishes a snapshot after every batch of commands and every few
// milliseconds while playing. Only render() runs elsewhere (the output's thread), and it only
// reads the live lane. A slow disk or a sound server that is slow to answer holds up this
// thread alone; the sound goes on from what the ring holds.
//
// Every member below is the engine thread's unless it says otherwise.
class PlayerEngine final : public RenderSource {
public:
    // Throws what allocating the rings throws.
    PlayerEngine(std::unique_ptr<AudioFile> file, OutputFactory output,
                 std::shared_ptr<PlayerChannel> channel);
    ~PlayerEngine() override;
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    int sampleRate() const { return m_sampleRate; }
    // Publishes the state before the thread starts (the duration is known from the start).
    void publishInitialState();
    // The thread's whole work: returns once the owner sent Quit, with the output released.
    void run() noexcept;

    void render(float* out, int64_t frames) noexcept override;

    // How far ahead of what is heard a gain change takes effect at the earliest, so that the
    // frames before it, decoded again beside the sounding ones, replace them seamlessly.
    static constexpr double regainSlackSeconds = 0.02;
    // How often a playing engine looks at its output (ends, a server that went or came back)
    // and publishes where the sound is.
    static constexpr std::chrono::milliseconds playingPeriod{20};

private:
    void execute(const PlayerCommand& command);
    void publish(uint64_t applied);
    // Decodes into the live lane while it has room, the file gives without waiting and no
    // command waits.
    void fill();

    PlayerLane& live() { return *m_live.load(std::memory_order_relaxed); }
    PlayerLane& spare() { return m_lanes[0].get() == m_live.load() ? *m_lanes[1] : *m_lanes[0]; }
    // With render() kept out (or no output): the spare lane becomes the live one.
    void swapLanes();

    double duration() const;
    bool decodeChunk(PlayerLane& lane, int64_t most);
    static void limitToFullScale(float* samples, int64_t count);
    void applyGain(PlayerLane& lane, int64_t frames);
    bool wrap(PlayerLane& lane);
    bool aheadMatches();
    void refillFromTheHeardFrame();
    bool regainAhead(float gain);
    void setGain(float gain);
    void setRegion(int64_t first, int64_t end);
    void startDecoder();
    void stopDecoder() { m_decoding = false; }
    void refill(int64_t frame);
    bool advance(int64_t frame);
    int64_t maxAdvanceFrames() const { return 4 * static_cast<int64_t>(m_sampleRate); }
    int64_t prefillFrames() const;
    int64_t toFilePosition(int64_t laneIndex);
    int64_t heardIndex();
    int64_t heardWritten();
    bool reachedEnd(int64_t heard);
    int64_t currentFrame();
    std::unique_ptr<AudioOutput> serverOutput(std::chrono::milliseconds wait);
    bool openOutput();
    void standIn(bool on);
    void keepOutputAlive(bool tryNow = false);
    bool play(std::optional<AudioClock::TimePoint> keptAt = std::nullopt);
    // A step: this engine starts on the stream of the file stepped from, which its engine
    // crossfades into this one's sound; false when it could not be had.
    bool takeOver(OutputHandover& handover, std::optional<AudioClock::TimePoint> keptAt);
    // The other side: this engine stops, handing its stream over when it can, else as stop().
    void handOver(OutputHandover& handover);
    void halt(bool releaseOutput);
    void setLoops(int value);
    void loopOn();
    void endWithTheRoundBeingHeard();
    void seek(int64_t frame);
    // Pops and drops frames from a lane that is not live.
    void drop(PlayerLane& lane, int64_t frames);

    const std::shared_ptr<PlayerChannel> m_channel; // immutable
    std::unique_ptr<AudioFile> m_file;
    const OutputFactory m_makeOutput; // immutable
    const int m_sampleRate;           // immutable: the rate read, at most what outputs take
    const int m_channels;             // immutable
    // The sound server is the output, and the null output stands in while it cannot be had.
    const bool m_serverWanted;   // immutable
    double m_statedDuration = 0; // immutable after construction
    // The length the decoder found at the end of the audio; -1 until it met it.
    int64_t m_measuredLength = -1;

    std::array<std::unique_ptr<PlayerLane>, 2> m_lanes; // immutable pointers
    // The lane render() takes from: changed only while render() is kept out. render() reads.
    std::atomic<PlayerLane*> m_live;
    std::unique_ptr<AudioOutput> m_output;
    std::vector<float> m_chunk;
    bool m_decoding = false; // the live lane is to be filled as it empties

    int m_loops = 0;
    // The loop region in file frames: a round goes from regionFirst to regionEnd (-1: the end of
    // the file).
    int64_t m_regionFirst = 0;
    int64_t m_regionEnd = -1;
    float m_gainTarget = 1.0f; // the gain asked for: what frames decoded from now on move to

    bool m_playing = false;
    bool m_onStandIn = false; // the null output stands in for the server
    std::chrono::steady_clock::time_point m_nextServerTry;
    bool m_prepared = false;  // the live lane holds sound from m_idleFrame on
    int64_t m_idleFrame = 0;  // the position while not playing
    int64_t m_loopsHeard = 0; // wraps of the repeat loop heard so far
    QByteArray m_streamName;
    std::optional<double> m_volume; // none: the server chooses
    std::function<void(double)> m_volumeListener;
    std::chrono::steady_clock::time_point m_lastPublished;
    uint64_t m_applied = 0; // the seq of the last command carried out
};
