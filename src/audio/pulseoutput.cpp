#include "pulseoutput.h"

#include <QLoggingCategory>

#include <chrono>

Q_DECLARE_LOGGING_CATEGORY(lcPulse)

static_assert(AudioOutput::maxSampleRate == PA_RATE_MAX);

namespace {
constexpr auto targetLatency =
    static_cast<pa_usec_t>(AudioOutput::bufferSeconds * static_cast<double>(PA_USEC_PER_SEC));
// The server asks again when this much has been played: the rest of the buffer is the time a
// busy machine has to answer.
constexpr pa_usec_t requestSize = targetLatency / 5;
} // namespace

PulseOutput::PulseOutput(std::shared_ptr<PulseConnection> connection, QByteArray name)
    : m_connection(std::move(connection)), m_name(std::move(name))
{
    if (m_name.isEmpty())
        m_name = QByteArrayLiteral("tolvane player");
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
    if (pa_stream_connect_playback(m_stream.get(), nullptr, &attributes, flags, nullptr, nullptr) <
        0) {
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
    return true;
}

void PulseOutput::onStateChanged(pa_stream* stream, void* self)
{
    auto* output = static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        output->m_failed.store(true);
    pa_threaded_mainloop_signal(output->m_connection->mainloop(), 0);
}

void PulseOutput::onWrite(pa_stream* stream, size_t bytes, void* self)
{
    auto* output = static_cast<PulseOutput*>(self);
    while (bytes >= output->m_frameBytes) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
            return;
        size -= size % output->m_frameBytes;
        if (size == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        output->m_source->render(static_cast<float*>(data),
                                 static_cast<int64_t>(size / output->m_frameBytes));
        if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= size;
    }
}

void PulseOutput::setPaused(bool paused)
{
    if (!m_stream)
        return;
    PulseConnection::Lock lock(m_connection->mainloop());
    const PaOperationPtr cork(pa_stream_cork(m_stream.get(), paused ? 1 : 0, nullptr, nullptr));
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
    const PaOperationPtr flush(pa_stream_flush(m_stream.get(), nullptr, nullptr));
    if (fn)
        fn();
}

double PulseOutput::latency()
{
    if (!m_stream)
        return 0;
    PulseConnection::Lock lock(m_connection->mainloop());
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream.get(), &usec, &negative) == 0)
        m_lastLatency = negative ? 0.0 : static_cast<double>(usec) / PA_USEC_PER_SEC;
    return m_lastLatency;
}
