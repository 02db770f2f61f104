#pragma once

#include "audiooutput.h"
#include "pulseconnection.h"
#include "pulseptr.h"

#include <QByteArray>

#include <atomic>
#include <memory>

// A playback stream on the sound server: float32 at the file's own rate and channel count,
// a short target buffer, latency from the server's timing information.
class PulseOutput : public AudioOutput {
public:
    // name: what mixers show for the stream (its media.name).
    PulseOutput(std::shared_ptr<PulseConnection> connection, QByteArray name);

    // Whether the server takes a stream of this rate and channel count at all.
    static bool takes(int sampleRate, int channelCount);

    bool init(int sampleRate, int channelCount, RenderSource* source) override;
    void setPaused(bool paused) override;
    void reset(const std::function<void()>& fn) override;
    double latency() override;
    bool failed() const override { return m_failed.load(); }
    bool isSoundServer() const override { return true; }

private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onStateChanged(pa_stream* stream, void* self);

    // The connection outlives the stream: members go in reverse order.
    std::shared_ptr<PulseConnection> m_connection;
    QByteArray m_name;
    PaStreamPtr m_stream;             // mainloop lock held for every use
    RenderSource* m_source = nullptr; // immutable after init
    size_t m_frameBytes = 0;          // immutable after init
    double m_lastLatency = 0;         // owner thread only
    std::atomic<bool> m_failed{false};
};
