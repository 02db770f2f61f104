#pragma once

#include "audiooutput.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Consumes frames at the real-time rate with no sound device, so playback behaves the same
// without a sound server. Tests can keep what it received and inject a lost device.
class NullOutput : public AudioOutput {
public:
    explicit NullOutput(bool keepReceived = false);
    ~NullOutput() override;

    bool init(int sampleRate, int channelCount, RenderSource* source) override;
    void setPaused(bool paused) override;
    void reset(const std::function<void()>& fn) override;
    double latency() override { return 0; }
    bool failed() const override { return m_failed.load(); }
    bool isSoundServer() const override { return false; }

    // Everything rendered so far, interleaved (only with keepReceived).
    std::vector<float> received() const;
    void loseDevice() { m_failed.store(true); }

private:
    void run(std::stop_token stop);
    void consume(std::stop_token stop);

    int m_sampleRate = 0;             // immutable after init
    int m_channelCount = 0;           // immutable after init
    RenderSource* m_source = nullptr; // immutable after init
    const bool m_keepReceived;        // immutable
    mutable std::mutex m_mutex;       // held while rendering
    std::condition_variable_any m_wake;
    bool m_paused = true;          // guarded by m_mutex
    bool m_restartClock = true;    // guarded by m_mutex
    std::vector<float> m_received; // guarded by m_mutex
    std::atomic<bool> m_failed{false};
    std::jthread m_thread;
};
