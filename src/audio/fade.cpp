/*
 * Fills one quarter-sine table at construction, then reads it forwards for fade-ins, backwards for
 * fade-outs and squared for crossfades.
 */
#include "fade.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// At 48000 Hz, 0.005 s gives 240 frames; the minimum of 1 keeps the table from being empty.
Fade::Fade(int sampleRate)
    : m_rise(static_cast<size_t>(std::max<int64_t>(1, std::llround(seconds * sampleRate))))
{
    // Sampled at the middle of each frame: the curves are mirror images, and no frame of a
    // fade is silent or whole.
    const auto count = static_cast<double>(m_rise.size());
    for (size_t i = 0; i < m_rise.size(); ++i)
        m_rise[i] = static_cast<float>(
            std::sin(std::numbers::pi / 2 * (static_cast<double>(i) + 0.5) / count));
}

float Fade::in(int64_t frame) const
{
    if (frame < 0)
        return 0;
    return frame < frames() ? m_rise[static_cast<size_t>(frame)] : 1;
}

float Fade::out(int64_t frame) const
{
    if (frame < 0)
        return 1;
    return frame < frames() ? m_rise[static_cast<size_t>(frames() - 1 - frame)] : 0;
}

float Fade::cross(int64_t frame) const
{
    // Squared, since sin² + cos² = 1: the old sound's share then equals out(frame) squared.
    const float rise = in(frame);
    return rise * rise;
}

void Fade::fadeIn(float* data, int64_t count, int channels, int64_t at) const
{
    for (int64_t i = 0; i < count && at + i < frames(); ++i) {
        const float gain = in(at + i);
        for (int c = 0; c < channels; ++c)
            data[i * channels + c] *= gain;
    }
}

void Fade::fadeOut(float* data, int64_t count, int channels, int64_t at) const
{
    // Unlike fadeIn, which stops where the gain reaches 1, this covers the whole count: frames
    // past the fade must become zero.
    for (int64_t i = 0; i < count; ++i) {
        const float gain = out(at + i);
        for (int c = 0; c < channels; ++c)
            data[i * channels + c] *= gain;
    }
}
