#include "pulseoutput.h"

#include <QLoggingCategory>

#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcPulse)

static_assert(AudioOutput::maxSampleRate == PA_RATE_MAX);

namespace {
constexpr auto targetLatency =
    static_cast<pa_usec_t>(AudioOutput::bufferSeconds * static_cast<double>(PA_USEC_PER_SEC));
// The server asks again when this much has been played: the rest of the buffer is the time a
// busy machine has to answer.
constexpr pa_usec_t requestSize = targetLatency / 5;
// A rewrite lands this long after what the device may hold: the time it takes to reach the
// server on a busy machine, and the error of the latency the server reports.
constexpr double rewriteMargin = 0.005;
// Not every device takes back what it holds when a stream changes (the server's null sink
// does not, measured on PulseAudio 16.1), so a rewrite lands after what it holds now: up to
// this much, beyond which a device is trusted to take it back.
constexpr double rewriteLimit = 0.04;
// The same device drops up to a block of a stream that starts: a start opens with this much
// silence at least, so that the fade-in is heard.
constexpr double startLimit = 0.009;
constexpr double startMargin = 0.001;
// A new stream's sound starts this long after another's fade-out has ended: the server starts a
// new stream up to about this much early or late.
constexpr double startGuard = 0.002;
// Written at once at most: the scratch buffer stays small whatever the rate.
constexpr int64_t sliceFrames = 4096;
// A crossfade asks the server what it has taken from the stream; without an answer this soon
// it lands after what the device may hold.
constexpr auto timingWait = std::chrono::milliseconds(3);
// A write made now reaches the server before the device takes its next block when that block
// is this far off: the way there, on a busy machine too.
constexpr double takeMargin = 0.0015;

struct TimingAnswer {
    pa_threaded_mainloop* mainloop;
    bool answered = false;
    bool updated = false;
    pa_usec_t at = 0;
};

void onTimingUpdated(pa_stream*, int success, void* userdata)
{
    auto* answer = static_cast<TimingAnswer*>(userdata);
    answer->answered = true;
    answer->updated = success != 0;
    answer->at = pa_rtclock_now();
    pa_threaded_mainloop_signal(answer->mainloop, 0);
}
} // namespace

PulseOutput::PulseOutput(std::shared_ptr<PulseConnection> connection, QByteArray name)
    : m_connection(std::move(connection)), m_name(std::move(name))
{
    if (m_name.isEmpty())
        m_name = QByteArrayLiteral("tolvane player");
}

PulseOutput::~PulseOutput()
{
    if (!m_stream)
        return;
    PulseConnection::Lock lock(m_connection->mainloop());
    m_quietTimer.reset();
    m_connection->unwatchVolume(m_index);
    // Dropped while it sounds (the application quitting): it fades out as a pause does rather
    // than stop with a click. Paused first, so that nothing more is asked of the source.
    if (!m_paused && m_started) {
        m_paused = true;
        fadeOutAhead();
    }
    if (m_quietAt <= pa_rtclock_now())
        return;
    // A fade-out is still to be heard: closing now would cut it.
    pa_stream_set_write_callback(m_stream.get(), nullptr, nullptr);
    pa_stream_set_state_callback(m_stream.get(), nullptr, nullptr);
    m_connection->retire(m_stream.release(), m_quietAt);
}

bool PulseOutput::takes(int sampleRate, int channelCount)
{
    if (sampleRate <= 0 || channelCount <= 0 || channelCount > static_cast<int>(PA_CHANNELS_MAX))
        return false;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(sampleRate),
                              static_cast<uint8_t>(channelCount)};
    return pa_sample_spec_valid(&spec) != 0;
}

bool PulseOutput::init(int sampleRate, int channelCount, RenderSource* source)
{
    // libpulse asserts on a sample format it does not take; players keep below its rate limit, but
    // a refusal here is only a stream that cannot be made.
    if (!takes(sampleRate, channelCount) || !source)
        return false;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(sampleRate),
                        static_cast<uint8_t>(channelCount)};
    m_source = source;
    m_frameBytes = pa_frame_size(&spec);
    m_sampleRate = sampleRate;
    m_channels = channelCount;
    m_fade.emplace(sampleRate);
    // What the server holds, what the device holds besides, and the fade written beyond.
    m_history =
        FrameHistory(std::llround((2 * AudioOutput::bufferSeconds) * sampleRate) + m_fade->frames(),
                     channelCount);
    m_buffer.resize(static_cast<size_t>(std::max(sliceFrames, m_fade->frames()) * channelCount));
    m_crossing.resize(static_cast<size_t>(m_fade->frames() * channelCount));
    pa_channel_map map;
    // FFmpeg's default layouts follow the WAVE order.
    if (!pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX))
        return false;

    PulseConnection::Lock lock(m_connection->mainloop());
    const PaProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "music");
    m_stream = PaStreamPtr(pa_stream_new_with_proplist(m_connection->context(), m_name.constData(),
                                                       &spec, &map, properties.get()),
                           PaStreamCloser{m_connection->mainloop()});
    if (!m_stream)
        return false;
    pa_stream_set_state_callback(m_stream.get(), &PulseOutput::onStateChanged, this);
    pa_stream_set_write_callback(m_stream.get(), &PulseOutput::onWrite, this);

    // Explicit attributes: with the defaults an idle sink's two-second latency stalls the start.
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(targetLatency, &spec));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(pa_usec_to_bytes(requestSize, &spec));
    attributes.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
        PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
    const pa_cvolume volume = PulseConnection::volumeFor(m_volume.value_or(1.0), channelCount);
    if (pa_stream_connect_playback(m_stream.get(), nullptr, &attributes, flags,
                                   m_volume ? &volume : nullptr, nullptr) < 0) {
        qCWarning(lcPulse) << "cannot connect a stream:"
                           << pa_strerror(pa_context_errno(m_connection->context()));
        return false;
    }
    pa_stream_state_t state = PA_STREAM_CREATING;
    // A server that hangs (stopped, not dead) would keep us here until libpulse gives up after
    // half a minute.
    const bool settled = m_connection->waitUntil(
        std::chrono::steady_clock::now() + PulseConnection::answerWait, [&] {
            state = pa_stream_get_state(m_stream.get());
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
    if (!settled) {
        m_connection->markHanging();
        return false;
    }
    if (state != PA_STREAM_READY) {
        qCWarning(lcPulse) << "stream failed:"
                           << pa_strerror(pa_context_errno(m_connection->context()));
        return false;
    }
    m_index = pa_stream_get_index(m_stream.get());
    if (m_volumeListener)
        m_connection->watchVolume(m_index, m_volumeListener);
    return true;
}

void PulseOutput::setVolume(double volume)
{
    if (!m_stream) {
        m_volume = volume;
        return;
    }
    PulseConnection::Lock lock(m_connection->mainloop());
    m_volume = volume;
    if (m_index == PA_INVALID_INDEX)
        return;
    const pa_cvolume levels = PulseConnection::volumeFor(volume, m_channels);
    const PaOperationPtr set(pa_context_set_sink_input_volume(m_connection->context(), m_index,
                                                              &levels, nullptr, nullptr));
}

void PulseOutput::setStreamName(const QByteArray& name)
{
    m_name = name.isEmpty() ? QByteArrayLiteral("tolvane player") : name;
    if (!m_stream)
        return;
    PulseConnection::Lock lock(m_connection->mainloop());
    const PaOperationPtr renamed(
        pa_stream_set_name(m_stream.get(), m_name.constData(), nullptr, nullptr));
}

void PulseOutput::setVolumeListener(std::function<void(double)> listener)
{
    if (!m_stream) {
        m_volumeListener = std::move(listener);
        return;
    }
    PulseConnection::Lock lock(m_connection->mainloop());
    m_volumeListener = std::move(listener);
    m_connection->unwatchVolume(m_index);
    if (m_volumeListener && m_index != PA_INVALID_INDEX)
        m_connection->watchVolume(m_index, m_volumeListener);
}

void PulseOutput::onStateChanged(pa_stream* stream, void* self)
{
    auto* output = static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        output->m_failed.store(true);
    pa_threaded_mainloop_signal(output->m_connection->mainloop(), 0);
}

void PulseOutput::onWrite(pa_stream*, size_t bytes, void* self)
{
    auto* output = static_cast<PulseOutput*>(self);
    // Paused, the stream ends with the fade-out written last.
    if (!output->m_paused)
        output->write(static_cast<int64_t>(bytes / output->m_frameBytes));
}

void PulseOutput::onQuiet(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    // On the loop's thread, which holds the lock. A paused stream left uncorked would keep
    // the device from going idle.
    auto* output = static_cast<PulseOutput*>(self);
    output->m_quietTimer.reset();
    const PaOperationPtr cork(pa_stream_cork(output->m_stream.get(), 1, nullptr, nullptr));
}

void PulseOutput::produce(float* out, int64_t frames)
{
    const int64_t silence = std::min(frames, m_silenceOwed);
    std::fill(out, out + silence * m_channels, 0.0f);
    m_silenceOwed -= silence;
    out += silence * m_channels;
    frames -= silence;
    m_source->render(out, frames);
    m_fade->fadeIn(out, frames, m_channels, m_fadeInAt);
    m_fadeInAt += frames;
}

void PulseOutput::write(int64_t frames)
{
    writeAt(m_history.end(), frames);
}

void PulseOutput::writeAt(int64_t at, int64_t frames)
{
    at = std::clamp(at, m_history.begin(), m_history.end());
    m_history.truncate(at);
    bool absolute = true;
    while (frames > 0) {
        const int64_t n = std::min(frames, sliceFrames);
        const bool plain = m_silenceOwed == 0 && m_fadeInAt >= m_fade->frames();
        produce(m_buffer.data(), n);
        const auto bytes = static_cast<size_t>(n) * m_frameBytes;
        const int64_t offset = absolute ? at * static_cast<int64_t>(m_frameBytes) : 0;
        if (pa_stream_write(m_stream.get(), m_buffer.data(), bytes, nullptr, offset,
                            absolute ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE) < 0)
            return;
        absolute = false;
        if (!plain || m_plainFrom > m_history.end())
            m_plainFrom = m_history.end() + (plain ? 0 : n);
        m_history.append(m_buffer.data(), n);
        m_soundEnd = m_history.end();
        frames -= n;
    }
}

int64_t PulseOutput::deviceAhead(double limit, double margin)
{
    // What the device holds now, not what it is configured to hold at most: a null sink read
    // with a short latency holds a few milliseconds of its 150.
    // The most it held lately, of any stream's reports: a new stream has none of its own yet.
    if (const pa_timing_info* timing = pa_stream_get_timing_info(m_stream.get()))
        m_connection->noteDeviceHolds(timing->sink_usec);
    const std::optional<pa_usec_t> usec = m_connection->deviceHolds();
    const double held = usec ? static_cast<double>(*usec) / PA_USEC_PER_SEC : limit;
    return std::llround((std::min(held, limit) + margin) * m_sampleRate);
}

int64_t PulseOutput::startSilence()
{
    // What the device drops is what it holds when the stream starts: at most a whole block.
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream.get());
    const double block =
        timing ? static_cast<double>(timing->configured_sink_usec) / PA_USEC_PER_SEC : startLimit;
    double silence = std::min(block, startLimit);
    // Asked for now, it is less, unless the device takes its next block before the start
    // reaches the server.
    if (const std::optional<FreshTiming> fresh = askTiming();
        fresh && fresh->untilNextBlock > takeMargin)
        silence = std::min(silence, fresh->holds);
    qCDebug(lcPulse) << "a start opens with" << (silence + startMargin) * 1000 << "ms of silence";
    return std::llround((silence + startMargin) * m_sampleRate);
}

std::optional<PulseOutput::FreshTiming> PulseOutput::askTiming()
{
    TimingAnswer answer{m_connection->mainloop()};
    const PaOperationPtr update(
        pa_stream_update_timing_info(m_stream.get(), &onTimingUpdated, &answer));
    if (!update)
        return std::nullopt;
    if (!m_connection->waitUntil(std::chrono::steady_clock::now() + timingWait,
                                 [&] { return answer.answered; })) {
        pa_operation_cancel(update.get());
        return std::nullopt;
    }
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream.get());
    if (!answer.updated || !timing || timing->read_index_corrupt || timing->read_index < 0)
        return std::nullopt;
    m_connection->noteDeviceHolds(timing->sink_usec);
    FreshTiming fresh;
    fresh.holds = static_cast<double>(timing->sink_usec) / PA_USEC_PER_SEC;
    fresh.taken = timing->read_index / static_cast<int64_t>(m_frameBytes);
    // The device takes its next block once what it held at the answer has played; the answer
    // left the server a transport's time before it arrived.
    fresh.untilNextBlock = fresh.holds -
                           static_cast<double>(timing->transport_usec) / PA_USEC_PER_SEC -
                           static_cast<double>(pa_rtclock_now() - answer.at) / PA_USEC_PER_SEC;
    return fresh;
}

int64_t PulseOutput::untakenFrame(int64_t heard)
{
    const std::optional<FreshTiming> fresh = askTiming();
    // A device that holds more is trusted to take back what it holds, as for any rewrite.
    if (!fresh || fresh->holds > rewriteLimit)
        return heard + deviceAhead(rewriteLimit, rewriteMargin);
    if (fresh->untilNextBlock > takeMargin)
        return fresh->taken;
    return fresh->taken + deviceAhead(rewriteLimit, takeMargin);
}

std::optional<int64_t> PulseOutput::heardFrame()
{
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream.get(), &usec, &negative) != 0) {
        // Until the server's first timing report (late on a busy machine), the stream is taken
        // to have played in real time since it started: counting all that was written as heard
        // put the position of a new stream up to a second ahead.
        if (!m_timed) {
            const double played =
                m_started ? static_cast<double>(pa_rtclock_now() - m_startedAt) / PA_USEC_PER_SEC
                          : 0.0;
            const double written = static_cast<double>(m_history.end()) / m_sampleRate;
            m_lastLatency = std::max(written - played, 0.0);
        }
        return std::nullopt;
    }
    m_timed = true;
    if (const pa_timing_info* timing = pa_stream_get_timing_info(m_stream.get()))
        m_connection->noteDeviceHolds(timing->sink_usec);
    m_lastLatency = negative ? 0.0 : static_cast<double>(usec) / PA_USEC_PER_SEC;
    return m_history.end() - std::llround(m_lastLatency * m_sampleRate);
}

std::optional<PulseOutput::RewritePoint> PulseOutput::rewritePoint()
{
    const std::optional<int64_t> before = heardFrame();
    if (!before)
        return std::nullopt;
    const int64_t start =
        std::clamp<int64_t>(untakenFrame(*before), m_history.begin(), m_history.end());
    // The timing asked for moves on what is heard, and the stream went on meanwhile.
    return RewritePoint{heardFrame().value_or(*before), start};
}

int64_t PulseOutput::fadeOutAhead()
{
    const std::optional<RewritePoint> point = rewritePoint();
    // Read after the server was asked: the write callback may have run meanwhile.
    const int64_t end = m_history.end();
    // Without timing information the fade starts where nothing has been written yet: later,
    // but never on top of what may be playing.
    const int64_t start = point ? point->start : end;
    if (start >= m_soundEnd)
        return end; // silent from there on already
    const int64_t frames = m_fade->frames();
    float* tail = m_buffer.data();
    const int64_t written = std::min(end - start, frames);
    m_history.copy(start, written, tail);
    // The fade runs on beyond what was written: the source's next frames, unless it is paused.
    if (m_paused)
        std::fill(tail + written * m_channels, tail + frames * m_channels, 0.0f);
    else
        produce(tail + written * m_channels, frames - written);
    m_fade->fadeOut(tail, frames, m_channels, 0);
    if (pa_stream_write(m_stream.get(), tail, static_cast<size_t>(frames) * m_frameBytes, nullptr,
                        start * static_cast<int64_t>(m_frameBytes), PA_SEEK_ABSOLUTE) < 0)
        return end;
    m_history.truncate(start);
    m_history.append(tail, frames);
    m_soundEnd = m_history.end();
    m_plainFrom = std::numeric_limits<int64_t>::max();
    const pa_usec_t now = pa_rtclock_now();
    const auto heardIn = [&](int64_t frame) {
        return now + static_cast<pa_usec_t>(
                         std::max<int64_t>(frame - (point ? point->heard : start), 0)) *
                         PA_USEC_PER_SEC / static_cast<pa_usec_t>(m_sampleRate);
    };
    m_quietAt = heardIn(m_soundEnd);
    m_connection->noteQuietAt(m_quietAt);
    m_connection->noteFadeFrom(heardIn(start));
    return end;
}

void PulseOutput::setPaused(bool paused)
{
    if (!m_stream)
        return;
    PulseConnection::Lock lock(m_connection->mainloop());
    if (paused == m_paused)
        return;
    if (paused) {
        fadeOutAhead();
        m_paused = true;
        m_quietTimer = PaTimeEventPtr(
            pa_context_rttime_new(m_connection->context(), m_quietAt + 50 * PA_USEC_PER_MSEC,
                                  &PulseOutput::onQuiet, this),
            PaTimeEventFreer{pa_threaded_mainloop_get_api(m_connection->mainloop())});
        return;
    }
    m_quietTimer.reset();
    m_paused = false;
    m_fadeInAt = 0;
    if (!m_started) {
        // Another stream may be fading out (a step to the next file): this sound follows that
        // fade rather than adding to it. What is written now is heard after what the device
        // holds, as the other stream's fade is.
        m_started = true;
        const pa_usec_t now = pa_rtclock_now();
        m_startedAt = now;
        // The server mixes a new stream into what the device is taking now (it even drops the
        // first few milliseconds of it): its first frame is heard at once, not after what the
        // device holds.
        const pa_usec_t reached = now;
        const pa_usec_t fadeEnd =
            m_connection->fadeFrom() +
            static_cast<pa_usec_t>(std::llround((Fade::seconds + startGuard) * PA_USEC_PER_SEC));
        if (fadeEnd > reached)
            m_silenceOwed = std::llround(static_cast<double>(fadeEnd - reached) / PA_USEC_PER_SEC *
                                         m_sampleRate);
        m_silenceOwed = std::max(m_silenceOwed, startSilence());
        // The sound goes on in time from the moment its position was taken: what would have
        // played until it is heard is rendered and left unwritten.
        if (m_catchUpFrom > 0) {
            const pa_usec_t heardAt = reached + static_cast<pa_usec_t>(m_silenceOwed) *
                                                    PA_USEC_PER_SEC /
                                                    static_cast<pa_usec_t>(m_sampleRate);
            if (heardAt > m_catchUpFrom)
                skip(std::min<int64_t>(std::llround(static_cast<double>(heardAt - m_catchUpFrom) /
                                                    PA_USEC_PER_SEC * m_sampleRate),
                                       std::llround(AudioOutput::bufferSeconds * m_sampleRate)));
            m_catchUpFrom = 0;
        }
    } else {
        m_silenceOwed += startSilence();
    }
    // The server asked for what the pause left unwritten: a full buffer, written now, and
    // played at once rather than after a second request.
    const std::optional<int64_t> heard = heardFrame();
    const int64_t full = std::llround(AudioOutput::bufferSeconds * m_sampleRate);
    const int64_t ahead = heard ? m_history.end() - *heard : 0;
    const auto writable =
        static_cast<int64_t>(pa_stream_writable_size(m_stream.get()) / m_frameBytes);
    write(std::max(writable, full - std::max<int64_t>(ahead, 0)));
    const PaOperationPtr uncork(pa_stream_cork(m_stream.get(), 0, nullptr, nullptr));
    const PaOperationPtr trigger(pa_stream_trigger(m_stream.get(), nullptr, nullptr));
}

void PulseOutput::catchUp(AudioClock::TimePoint since)
{
    if (!m_stream)
        return;
    PulseConnection::Lock lock(m_connection->mainloop());
    // pa_rtclock_now() and the steady clock are both CLOCK_MONOTONIC.
    const auto usec =
        std::chrono::duration_cast<std::chrono::microseconds>(since.time_since_epoch()).count();
    m_catchUpFrom = usec > 0 ? static_cast<pa_usec_t>(usec) : 0;
}

bool PulseOutput::crossfadeTo(RenderSource* next, int sampleRate, int channelCount,
                              std::optional<AudioClock::TimePoint> keptAt)
{
    if (!m_stream || !next || sampleRate != m_sampleRate || channelCount != m_channels)
        return false;
    PulseConnection::Lock lock(m_connection->mainloop());
    if (m_paused || !m_started)
        return false;
    const std::optional<RewritePoint> point = rewritePoint();
    if (!point)
        return false;
    const auto [heard, start] = *point;
    const int64_t end = m_history.end();
    qCDebug(lcPulse) << "crossfade" << (start - heard) * 1000.0 / m_sampleRate << "ms ahead";
    if (keptAt) {
        // What the next file would have played from keptAt until `start` is heard.
        const auto heardAt = std::chrono::steady_clock::time_point(std::chrono::microseconds(
            pa_rtclock_now() + static_cast<pa_usec_t>(std::max<int64_t>(start - heard, 0)) *
                                   PA_USEC_PER_SEC / static_cast<pa_usec_t>(m_sampleRate)));
        const double ahead = std::chrono::duration<double>(heardAt - *keptAt).count();
        if (ahead > 0)
            skipFrom(next,
                     std::min<int64_t>(std::llround(ahead * m_sampleRate),
                                       std::llround(AudioOutput::bufferSeconds * m_sampleRate)));
    }
    const int64_t frames = m_fade->frames();
    float* old = m_buffer.data();
    const int64_t written = std::min(end - start, frames);
    m_history.copy(start, written, old);
    // Beyond what was written, the old source's next frames.
    if (written < frames)
        m_source->render(old + written * m_channels, frames - written);
    next->render(m_crossing.data(), frames);
    for (int64_t i = 0; i < frames; ++i) {
        const float share = m_fade->cross(i);
        for (int c = 0; c < m_channels; ++c) {
            float& sample = old[i * m_channels + c];
            sample =
                sample * (1 - share) + m_crossing[static_cast<size_t>(i * m_channels + c)] * share;
        }
    }
    if (pa_stream_write(m_stream.get(), old, static_cast<size_t>(frames) * m_frameBytes, nullptr,
                        start * static_cast<int64_t>(m_frameBytes), PA_SEEK_ABSOLUTE) < 0)
        return false;
    m_history.truncate(start);
    m_history.append(old, frames);
    m_soundEnd = m_history.end();
    // The next sound, plain from here on, as far as the old one had been written.
    m_source = next;
    m_silenceOwed = 0;
    m_fadeInAt = frames;
    m_plainFrom = std::numeric_limits<int64_t>::max();
    write(std::max<int64_t>(end - m_history.end(), 0));
    return true;
}

void PulseOutput::skipFrom(RenderSource* source, int64_t frames)
{
    for (int64_t left = frames; left > 0;) {
        const int64_t n = std::min<int64_t>(left, sliceFrames);
        source->render(m_buffer.data(), n);
        left -= n;
    }
}

void PulseOutput::skip(int64_t frames)
{
    skipFrom(m_source, frames);
}

void PulseOutput::reset(const std::function<void()>& fn)
{
    if (!m_stream) {
        if (fn)
            fn();
        return;
    }
    // The write callback runs with the mainloop lock held, so holding it keeps render() out.
    PulseConnection::Lock lock(m_connection->mainloop());
    const int64_t end = fadeOutAhead();
    if (fn)
        fn();
    m_fadeInAt = 0;
    // What was written beyond the fade is still in the server's queue: the new sound replaces
    // it now, before the ear gets there.
    if (!m_paused)
        write(end - m_history.end());
}

std::optional<std::pair<int64_t, int64_t>> PulseOutput::rewritable()
{
    if (m_paused)
        return std::nullopt;
    const std::optional<int64_t> heard = heardFrame();
    if (!heard)
        return std::nullopt;
    const int64_t end = m_history.end();
    const int64_t start = std::clamp<int64_t>(*heard + deviceAhead(rewriteLimit, rewriteMargin),
                                              m_history.begin(), end);
    // The source renders its sound again, not silence or fades: those stay as written.
    if (start < m_plainFrom)
        return std::nullopt;
    return std::pair{start, end};
}

int64_t PulseOutput::unheardFrames()
{
    if (!m_stream)
        return -1;
    PulseConnection::Lock lock(m_connection->mainloop());
    const auto range = rewritable();
    return range ? range->second - range->first : -1;
}

bool PulseOutput::rewrite(const std::function<bool(int64_t unheard)>& fn)
{
    if (!m_stream)
        return false;
    PulseConnection::Lock lock(m_connection->mainloop());
    const auto range = rewritable();
    if (!range || !fn(range->second - range->first))
        return false;
    writeAt(range->first, range->second - range->first);
    return true;
}

double PulseOutput::latency()
{
    if (!m_stream)
        return 0;
    PulseConnection::Lock lock(m_connection->mainloop());
    heardFrame();
    return m_lastLatency;
}
