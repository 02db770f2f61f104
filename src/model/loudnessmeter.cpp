#include "loudnessmeter.h"

#include "audiobuffer.h"

#include <algorithm>
#include <cmath>

void Ebur128Deleter::operator()(ebur128_state* state) const
{
    ebur128_destroy(&state);
}

LoudnessMeter::LoudnessMeter(int channels, int sampleRate) : m_channels(channels)
{
    if (channels < 1 || sampleRate < 1)
        return;
    m_state.reset(ebur128_init(static_cast<unsigned>(channels),
                               static_cast<unsigned long>(sampleRate), EBUR128_MODE_I));
    if (m_state)
        m_truePeak.emplace(channels, sampleRate);
    m_planes.resize(static_cast<size_t>(channels));
}

LoudnessMeter::~LoudnessMeter() = default;
LoudnessMeter::LoudnessMeter(LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&&) noexcept = default;

void LoudnessMeter::add(const AudioBuffer& buffer, int64_t from, int64_t frames)
{
    if (!m_state || frames <= 0 || buffer.channelCount() != m_channels)
        return;
    for (int c = 0; c < m_channels; ++c)
        m_planes[static_cast<size_t>(c)] = buffer.channel(c) + from;
    m_truePeak->add(m_planes.data(), frames);
    // libebur128 takes interleaved frames only.
    m_interleaved.resize(static_cast<size_t>(frames * m_channels));
    float* out = m_interleaved.data();
    for (int c = 0; c < m_channels; ++c) {
        const float* in = m_planes[static_cast<size_t>(c)];
        for (int64_t f = 0; f < frames; ++f) {
            const float v = in[f];
            // One infinity or value that is not a number would make every block's energy one.
            out[f * m_channels + c] = std::isfinite(v) ? v : 0.0f;
        }
    }
    ebur128_add_frames_float(m_state.get(), out, static_cast<size_t>(frames));
}

std::optional<Loudness> LoudnessMeter::combine(std::span<LoudnessMeter* const> meters)
{
    if (meters.empty())
        return std::nullopt;
    std::vector<ebur128_state*> states;
    double peak = 0;
    for (LoudnessMeter* meter : meters) {
        if (!meter || !meter->m_state)
            return std::nullopt;
        states.push_back(meter->m_state.get());
        peak = std::max(peak, meter->m_truePeak->value());
    }
    double integrated = 0;
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &integrated) !=
        EBUR128_SUCCESS)
        return std::nullopt;
    // libebur128 gives -HUGE_VAL when no block passes the absolute gate.
    if (!std::isfinite(integrated))
        integrated = -INFINITY;
    const double truePeak = peak > 0 ? 20 * std::log10(peak) : -INFINITY;
    return Loudness{integrated, truePeak};
}
