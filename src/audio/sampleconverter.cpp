#include "sampleconverter.h"

#include "audiofile.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace {

// True when any of count samples is not a finite number: all exponent bits set. Samples are
// looked at far more often than one is found, so this only reads, eight floats at a time.
bool anyNonFinite(const float* samples, int64_t count)
{
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    __m128i found = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i a =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), exponent);
        const __m128i b = _mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + 4)), exponent);
        found = _mm_or_si128(
            found, _mm_or_si128(_mm_cmpeq_epi32(a, exponent), _mm_cmpeq_epi32(b, exponent)));
    }
    if (_mm_movemask_epi8(found) != 0)
        return true;
#endif
    for (; i < count; ++i) {
        if (!std::isfinite(samples[i]))
            return true;
    }
    return false;
}

bool anyNonFinite(const double* samples, int64_t count)
{
    return std::any_of(samples, samples + count, [](double v) { return !std::isfinite(v); });
}

template <typename T> void zeroNonFiniteSamples(T* samples, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i]))
            samples[i] = T(0);
    }
}

// The planes of a frame of float or double samples, as T.
template <typename T> bool zeroNonFiniteIn(AVFrame* frame, int planes, int64_t count)
{
    bool found = false;
    for (int p = 0; p < planes && !found; ++p)
        found = anyNonFinite(reinterpret_cast<const T*>(frame->extended_data[p]), count);
    if (!found)
        return true;
    if (av_frame_make_writable(frame) < 0)
        return false;
    for (int p = 0; p < planes; ++p)
        zeroNonFiniteSamples(reinterpret_cast<T*>(frame->extended_data[p]), count);
    return true;
}

bool holdsFloats(int format)
{
    const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format));
    return packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
}

// The layout a frame's samples are remixed from: its own, or where it names no channels but a
// count that is not the output's, the default one for that count (a remix needs names).
void inputLayout(const AVFrame* frame, int outputChannels, AVChannelLayout* layout)
{
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC &&
        frame->ch_layout.nb_channels != outputChannels)
        av_channel_layout_default(layout, frame->ch_layout.nb_channels);
    else
        av_channel_layout_copy(layout, &frame->ch_layout);
}

} // namespace

SampleConverter::SampleConverter(int channels, int rate)
    : m_channels(channels), m_rate(rate), m_planes(static_cast<size_t>(channels)),
      m_out(static_cast<size_t>(channels))
{}

SampleConverter::~SampleConverter()
{
    av_channel_layout_uninit(&m_inputLayout);
}

bool SampleConverter::zeroNonFinite(AVFrame* frame)
{
    if (!holdsFloats(frame->format))
        return true;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = frame->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    const int64_t count = int64_t(frame->nb_samples) * (planar ? 1 : channels);
    if (av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_FLT)
        return zeroNonFiniteIn<float>(frame, planes, count);
    return zeroNonFiniteIn<double>(frame, planes, count);
}

bool SampleConverter::configuredFor(const AVFrame* frame) const
{
    return m_resampler && m_inputFormat == frame->format && m_inputRate == frame->sample_rate &&
           av_channel_layout_compare(&m_inputLayout, &frame->ch_layout) == 0;
}

bool SampleConverter::configure(const AVFrame* frame)
{
    m_resampler.reset();
    av_channel_layout_uninit(&m_inputLayout);
    const int inputChannels = frame->ch_layout.nb_channels;
    if (inputChannels < 1 || inputChannels > AudioFile::maxChannels || frame->sample_rate <= 0 ||
        frame->sample_rate > AudioFile::maxSampleRate)
        return false;
    AVChannelLayout output{};
    av_channel_layout_default(&output, m_channels);
    AVChannelLayout input{};
    inputLayout(frame, m_channels, &input);
    SwrContext* raw = nullptr;
    int error = swr_alloc_set_opts2(&raw, &output, AV_SAMPLE_FMT_FLTP, m_rate, &input,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                    0, nullptr);
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
    SwrContextPtr resampler(raw);
    if (error < 0 || !resampler)
        return false;
    if (inputChannels == 1 && m_channels > 1) {
        // Mono on every channel at its own level, not panned to the middle 3 dB down.
        const std::vector<double> everyChannel(static_cast<size_t>(m_channels), 1.0);
        error = swr_set_matrix(raw, everyChannel.data(), 1);
    } else if (inputChannels != m_channels) {
        // A downmix that adds channels up must not go beyond what they hold.
        error = av_opt_set_double(raw, "rematrix_maxval", 1.0, 0);
    }
    if (error < 0 || swr_init(raw) < 0)
        return false;
    m_resampler = std::move(resampler);
    m_inputFormat = frame->format;
    m_inputRate = frame->sample_rate;
    av_channel_layout_copy(&m_inputLayout, &frame->ch_layout);
    return true;
}

int64_t SampleConverter::run(const uint8_t** input, int frames, int64_t offset)
{
    const int capacity = swr_get_out_samples(m_resampler.get(), frames);
    if (capacity < 0)
        return -1;
    for (size_t c = 0; c < m_planes.size(); ++c) {
        std::vector<float>& plane = m_planes[c];
        if (plane.size() < static_cast<size_t>(offset + capacity))
            plane.resize(static_cast<size_t>(offset + capacity));
        m_out[c] = reinterpret_cast<uint8_t*>(plane.data() + offset);
    }
    const int made = swr_convert(m_resampler.get(), m_out.data(), capacity, input, frames);
    if (made < 0)
        return -1;
    // Finite floats may still round to an infinity (doubles beyond the range of a float);
    // integers cannot.
    if (holdsFloats(m_inputFormat)) {
        for (std::vector<float>& plane : m_planes) {
            if (anyNonFinite(plane.data() + offset, made))
                zeroNonFiniteSamples(plane.data() + offset, made);
        }
    }
    return made;
}

bool SampleConverter::convert(AVFrame* frame)
{
    m_frames = 0;
    if (!zeroNonFinite(frame))
        return false;
    int64_t held = 0;
    if (!configuredFor(frame)) {
        // What the old resampler's filter holds comes first, at the rate it was made for.
        if (resampling()) {
            held = run(nullptr, 0, 0);
            if (held < 0)
                return false;
        }
        if (!configure(frame))
            return false;
    }
    const int64_t made =
        run(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, held);
    if (made < 0)
        return false;
    m_frames = held + made;
    return true;
}

bool SampleConverter::drain()
{
    m_frames = 0;
    if (!resampling())
        return false;
    const int64_t made = run(nullptr, 0, 0);
    m_frames = std::max<int64_t>(0, made);
    return m_frames > 0;
}

void SampleConverter::reset()
{
    m_resampler.reset();
    av_channel_layout_uninit(&m_inputLayout);
    m_inputFormat = -1;
    m_inputRate = 0;
}
