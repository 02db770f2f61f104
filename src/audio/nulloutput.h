#pragma once

#include "audiooutput.h"
#include "fade.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Consumes frames at the real-time rate with no sound device, so playback behaves the same
// without a sound server. Like the sound server's output it fades: a pause, a reset and a
// start never cut the sound (see AudioOutput). Tests can keep what it received and what it
// played, and inject a lost device.
class NullOutput : public AudioOutput {
public:
    explicit NullOutput(bool keepReceived = false);
    ~NullOutput() override;

    bool init(int sampleRate, int channelCount, RenderSource* source) override;
    void setPaused(bool paused) override;
    void reset(const std::function<void()>& fn) override;
    bool rewrite(const std::function<bool(int64_t unheard)>& fn) override;
    double latency() override { return 0; }
    bool failed() const override { return m_failed.load(); }
    bool isSoundServer() const override { return false; }

    // Everything the source rendered so far, interleaved (only with keepReceived).
    std::vector<float> received() const;
    // What a device would have played: the same with the fades (only with keepReceived).
    std::vector<float> played() const;
    void loseDevice() { m_failed.store(true); }

private:
    void run(std::stop_token stop);
    void consume(std::stop_token stop);
    // With m_mutex held: the sound goes on for a fade's length, falling, then stops.
    void fadeOutNow();
    // With m_mutex held: frames from the source, as received, then faded in.
    void renderFromSource(float* out, int64_t frames);

    int m_sampleRate = 0;             // immutable after init
    int m_channelCount = 0;           // immutable after init
    RenderSource* m_source = nullptr; // immutable after init
    std::optional<Fade> m_fade;       // immutable after init
    const bool m_keepReceived;        // immutable
    mutable std::mutex m_mutex;       // held while rendering
    std::condition_variable_any m_wake;
    bool m_paused = true;          // guarded by m_mutex
    bool m_restartClock = true;    // guarded by m_mutex
    std::vector<float> m_fading;   // guarded by m_mutex: the fade-out still to play
    size_t m_fadingPlayed = 0;     // guarded by m_mutex
    int64_t m_fadeInAt = 0;        // guarded by m_mutex: frames of sound since it started
    std::vector<float> m_received; // guarded by m_mutex
    std::vector<float> m_played;   // guarded by m_mutex
    std::atomic<bool> m_failed{false};
    std::jthread m_thread;
};
