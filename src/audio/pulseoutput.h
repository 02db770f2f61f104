#pragma once

#include "audiooutput.h"
#include "fade.h"
#include "framehistory.h"
#include "pulseconnection.h"
#include "pulseptr.h"

#include <QByteArray>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A playback stream on the sound server: float32 at the file's own rate and channel count,
// a short target buffer, latency from the server's timing information.
//
// The server holds up to AudioOutput::bufferSeconds ahead of the ear. A pause or a reset does
// not throw that away: the frames written from just ahead of the one being heard are written
// again, at the same place in the stream, as a fade-out of what they were, and the new sound
// follows them, fading in. A stream destroyed while its fade-out is still to be heard is left
// to the connection, which closes it once the fade has been heard; a new stream's sound starts
// after that.
class PulseOutput : public AudioOutput {
public:
    // name: what mixers show for the stream (its media.name).
    PulseOutput(std::shared_ptr<PulseConnection> connection, QByteArray name);
    ~PulseOutput() override;

    // Whether the server takes a stream of this rate and channel count at all.
    static bool takes(int sampleRate, int channelCount);

    bool init(int sampleRate, int channelCount, RenderSource* source) override;
    void setPaused(bool paused) override;
    void reset(const std::function<void()>& fn) override;
    void catchUp(AudioClock::TimePoint since) override;
    bool crossfadeTo(RenderSource* next, int sampleRate, int channelCount,
                     std::optional<AudioClock::TimePoint> keptAt) override;
    int64_t unheardFrames() override;
    bool rewrite(const std::function<bool(int64_t unheard)>& fn) override;
    void setVolume(double volume) override;
    void setVolumeListener(std::function<void(double)> listener) override;
    void setStreamName(const QByteArray& name) override;
    double latency() override;
    bool failed() const override { return m_failed.load(); }
    bool isSoundServer() const override { return true; }

private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onStateChanged(pa_stream* stream, void* self);
    static void onQuiet(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                        void* self);

    // All with the mainloop lock held.
    // Frames of new sound: the silence still owed first, then the source's frames, fading in.
    void produce(float* out, int64_t frames);
    // Produces and appends frames at the end of the stream.
    void write(int64_t frames);
    // Renders frames of the source that are never written.
    void skip(int64_t frames);
    void skipFrom(RenderSource* source, int64_t frames);
    // Produces frames and writes them from stream frame `at` on (at most the end), replacing
    // what was written there.
    void writeAt(int64_t at, int64_t frames);
    // Frames the device may hold beyond the one being heard (up to limit seconds), and margin
    // seconds more.
    int64_t deviceAhead(double limit, double margin);
    // The first stream frame the server has not taken from the stream yet, asked for now, when
    // a write made now reaches it in time; else after what the device may hold, as
    // deviceAhead. heard: the frame being heard.
    int64_t untakenFrame(int64_t heard);
    // The server's timing, asked for now; none when it does not answer at once.
    struct FreshTiming {
        double holds = 0;          // seconds the device holds beyond the frame being heard
        int64_t taken = 0;         // the first stream frame the server has not taken yet
        double untilNextBlock = 0; // seconds until the device takes its next block
    };
    std::optional<FreshTiming> askTiming();
    // Where a rewrite made now starts (untakenFrame, within what was written), and the frame
    // heard once the server has answered; none without timing information.
    struct RewritePoint {
        int64_t heard = 0;
        int64_t start = 0;
    };
    std::optional<RewritePoint> rewritePoint();
    // The silence a start opens with, so that its fade-in is not what the device drops.
    int64_t startSilence();
    // The stream frame being heard now; none without timing information.
    std::optional<int64_t> heardFrame();
    // The first stream frame that a rewrite may replace, and the end of what was written; none
    // when nothing may be taken back (paused, no timing yet, or not the source's plain sound).
    std::optional<std::pair<int64_t, int64_t>> rewritable();
    // Rewrites what follows shortly after the frame being heard as the fade-out of what it was
    // (of the source's next frames where nothing was written yet); the stream ends there until
    // more is written. Returns where the stream ended before.
    int64_t fadeOutAhead();

    // The connection outlives the stream: members go in reverse order.
    std::shared_ptr<PulseConnection> m_connection;
    QByteArray m_name;
    PaStreamPtr m_stream;             // mainloop lock held for every use
    RenderSource* m_source = nullptr; // mainloop lock: set by init and crossfadeTo
    size_t m_frameBytes = 0;          // immutable after init
    int m_sampleRate = 0;             // immutable after init
    int m_channels = 0;               // immutable after init
    std::optional<Fade> m_fade;       // immutable after init
    double m_lastLatency = 0;         // mainloop lock
    bool m_timed = false;             // mainloop lock: the server has reported timing once
    pa_usec_t m_startedAt = 0;        // mainloop lock: first uncorked, on pa_rtclock_now()
    // What was written, by stream frame: its end is the server's write index.
    FrameHistory m_history;        // mainloop lock
    std::vector<float> m_buffer;   // mainloop lock
    std::vector<float> m_crossing; // mainloop lock: the new sound of a crossfade
    // From this stream frame on, nothing written sounds (a fade-out ended there).
    int64_t m_soundEnd = 0;    // mainloop lock
    int64_t m_fadeInAt = 0;    // mainloop lock: frames of sound since it (re)started
    int64_t m_silenceOwed = 0; // mainloop lock: silence to write before the sound starts
    // From this stream frame on, what was written is the source's sound as rendered: no
    // silence, fade-in or fade-out (the end while there is none).
    int64_t m_plainFrom = std::numeric_limits<int64_t>::max(); // mainloop lock
    bool m_paused = true;                                      // mainloop lock
    bool m_started = false;                                    // mainloop lock: played once
    pa_usec_t m_catchUpFrom = 0;    // mainloop lock: the moment the first start's sound belongs to
    pa_usec_t m_quietAt = 0;        // mainloop lock: when the latest fade-out has been heard
    PaTimeEventPtr m_quietTimer;    // mainloop lock: corks the stream once a pause is quiet
    std::optional<double> m_volume; // mainloop lock once init ran
    std::function<void(double)> m_volumeListener; // mainloop lock once init ran
    uint32_t m_index = PA_INVALID_INDEX;          // mainloop lock: the sink input, once ready
    std::atomic<bool> m_failed{false};
};
