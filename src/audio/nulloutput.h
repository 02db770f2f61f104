#pragma once

#include "audiooutput.h"
#include "fade.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ManualClock;

// Consumes frames at the real-time rate with no sound device, so playback behaves the same
// without a sound server. Like the sound server's output it fades: a pause, a reset and a
// start never cut the sound (see AudioOutput). Tests can keep what it received and what it
// played, inject a lost device, and give it a clock they advance themselves: then it consumes
// on the advancing thread, exactly what the clock's time asks for, and has no thread of its own.
class NullOutput : public AudioOutput {
public:
    explicit NullOutput(bool keepReceived = false, std::shared_ptr<ManualClock> clock = nullptr);
    ~NullOutput() override;

    bool init(int sampleRate, int channelCount, RenderSource* source) override;
    void setPaused(bool paused) override;
    void reset(const std::function<void()>& fn) override;
    int64_t unheardFrames() override;
    bool rewrite(const std::function<bool(int64_t unheard)>& fn) override;
    double latency() override { return 0; }
    bool failed() const override { return m_failed.load(); }
    bool isSoundServer() const override { return false; }
    std::shared_ptr<AudioClock> clock() const override;

    // Everything the source rendered so far, interleaved (only with keepReceived).
    std::vector<float> received() const;
    // What a device would have played: the same with the fades (only with keepReceived).
    std::vector<float> played() const;
    void loseDevice() { m_failed.store(true); }

private:
    void run(std::stop_token stop);
    // With m_mutex held: counts the time to render from now on.
    void restartClock();
    // With m_mutex held: renders what the clock's time has consumed since it (re)started.
    void renderDue();
    // With m_mutex held: the sound goes on for a fade's length, falling, then stops.
    void fadeOutNow();
    // With m_mutex held: frames from the source, as received, then faded in.
    void renderFromSource(float* out, int64_t frames);

    int m_sampleRate = 0;                        // immutable after init
    int m_channelCount = 0;                      // immutable after init
    RenderSource* m_source = nullptr;            // immutable after init
    std::optional<Fade> m_fade;                  // immutable after init
    const bool m_keepReceived;                   // immutable
    const std::shared_ptr<AudioClock> m_clock;   // immutable
    const std::shared_ptr<ManualClock> m_manual; // immutable; null with the steady clock
    int m_subscription = -1;                     // init and the destructor only
    mutable std::mutex m_mutex;                  // held while rendering
    std::condition_variable_any m_wake;
    bool m_paused = true;            // guarded by m_mutex
    AudioClock::TimePoint m_started; // guarded by m_mutex: when the count below began
    int64_t m_rendered = 0;          // guarded by m_mutex: frames played since m_started
    std::vector<float> m_scratch;    // guarded by m_mutex
    std::vector<float> m_fading;     // guarded by m_mutex: the fade-out still to play
    size_t m_fadingPlayed = 0;       // guarded by m_mutex
    int64_t m_fadeInAt = 0;          // guarded by m_mutex: frames of sound since it started
    std::vector<float> m_received;   // guarded by m_mutex
    std::vector<float> m_played;     // guarded by m_mutex
    std::atomic<bool> m_failed{false};
    std::jthread m_thread;
};
