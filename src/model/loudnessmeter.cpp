/*
 * Turns decoded frames into per-segment energies and a peak, and those into one loudness for the
 * file. Each part's meter may first be given the frames before its start through settle(), then
 * its own frames in order through add(). Segments lie on a grid counted from the file's first
 * frame, not the part's, which is what lets combine() lay the parts' energies over each other by
 * addition. Gating happens only there, because a block may span two parts and the relative gate
 * depends on all blocks.
 */
#include "loudnessmeter.h"

#include "audiobuffer.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int segmentsPerBlock = 4;
constexpr double absoluteGate = -70.0;
constexpr double relativeGate = -10.0;

// Undoes the formula at the end of combine(), so that blocks can be compared as mean squares
// without a logarithm for each: -70 LUFS becomes about 1.17e-7.
double energyOf(double lufs)
{
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

double weightOf(int channel, int channels)
{
    // Four channels are quad, five 5.0: no centre or no LFE.
    if (channels == 4)
        return channel < 2 ? 1.0 : 1.41;
    if (channels == 5)
        return channel < 3 ? 1.0 : 1.41;
    // Mono, stereo and three channels end here with full weight throughout.
    if (channel < 3)
        return 1.0;
    return channel == 3 ? 0.0 : 1.41;
}

} // namespace

// When the arguments are refused, m_filter stays empty; settle() and add() then do nothing and
// combine() gives no result.
LoudnessMeter::LoudnessMeter(int channels, int sampleRate, int64_t firstFrame)
    : m_channels(channels), m_firstFrame(std::max<int64_t>(firstFrame, 0)), m_endFrame(m_firstFrame)
{
    // The rates libebur128 takes; a segment is 100 ms rounded to whole frames as it rounds.
    if (channels < 1 || sampleRate < 16 || sampleRate > 2822400)
        return;
    // At 11025 Hz this gives 1103 frames, at 44100 Hz 4410.
    m_segmentFrames = (sampleRate + 5) / 10;
    m_filter.emplace(channels, sampleRate);
    m_truePeak.emplace(channels, sampleRate);
    for (int c = 0; c < channels; ++c)
        m_weights.push_back(weightOf(c, channels));
    m_planes.resize(static_cast<size_t>(channels));
}

// The pointers lead into the buffer's own samples and are good only while the calling settle() or
// add() runs.
void LoudnessMeter::planes(const AudioBuffer& buffer, int64_t from)
{
    for (int c = 0; c < m_channels; ++c)
        m_planes[static_cast<size_t>(c)] = buffer.channel(c) + from;
}

// Must come before the first add(), since it feeds the same filter state. m_endFrame does not
// move, and add() overwrites the energies left here.
void LoudnessMeter::settle(const AudioBuffer& buffer, int64_t from, int64_t frames)
{
    if (!m_filter || frames <= 0 || buffer.channelCount() != m_channels)
        return;
    planes(buffer, from);
    m_truePeak->settle(m_planes.data(), frames);
    // One segment of all the frames; its energy counts nowhere.
    m_energies.assign(static_cast<size_t>(m_channels), 0.0);
    m_filter->filter(m_planes.data(), frames, frames, 0, m_energies.data());
}

void LoudnessMeter::add(const AudioBuffer& buffer, int64_t from, int64_t frames)
{
    if (!m_filter || frames <= 0 || buffer.channelCount() != m_channels)
        return;
    planes(buffer, from);
    m_truePeak->add(m_planes.data(), frames);
    // The frames already filled in the segment where this call starts. With segments of 4410
    // frames, m_endFrame 6000 and 5000 new frames, into is 1590 and count 2: 2820 frames complete
    // segment 1 and 2180 begin segment 2.
    const int64_t into = m_endFrame % m_segmentFrames;
    const int64_t count = (into + frames + m_segmentFrames - 1) / m_segmentFrames;
    m_energies.assign(static_cast<size_t>(count * m_channels), 0.0);
    m_filter->filter(m_planes.data(), frames, m_segmentFrames, into, m_energies.data());
    const int64_t first = m_endFrame / m_segmentFrames - m_firstFrame / m_segmentFrames;
    if (m_segments.size() < static_cast<size_t>(first + count))
        m_segments.resize(static_cast<size_t>(first + count), 0.0);
    const double* energies = m_energies.data();
    for (int64_t s = 0; s < count; ++s) {
        double energy = 0;
        for (int c = 0; c < m_channels; ++c)
            energy += m_weights[static_cast<size_t>(c)] * *energies++;
        // Added, not assigned: the previous add() may have ended inside this segment.
        m_segments[static_cast<size_t>(first + s)] += energy;
    }
    m_endFrame += frames;
}

std::optional<Loudness> LoudnessMeter::combine(std::span<LoudnessMeter* const> meters)
{
    if (meters.empty())
        return std::nullopt;
    int64_t end = 0;
    double peak = 0;
    for (const LoudnessMeter* meter : meters) {
        if (!meter || !meter->m_filter)
            return std::nullopt;
        // Parts with different segment lengths have no common grid to be added on.
        if (meter->m_segmentFrames != meters.front()->m_segmentFrames)
            return std::nullopt;
        end = std::max(end, meter->m_endFrame);
        peak = std::max(peak, meter->m_truePeak->value());
    }
    // Whole segments only: a block ends where a segment does.
    const int64_t segmentFrames = meters.front()->m_segmentFrames;
    std::vector<double> segments(static_cast<size_t>(end / segmentFrames), 0.0);
    for (const LoudnessMeter* meter : meters) {
        const int64_t first = meter->m_firstFrame / segmentFrames;
        for (size_t i = 0; i < meter->m_segments.size(); ++i) {
            const auto at = static_cast<size_t>(first) + i;
            // Two parts cut inside a segment each bring their share of it, and the sum is the full
            // segment. An unfinished segment at the end of the file has no place here and is
            // dropped.
            if (at < segments.size())
                segments[at] += meter->m_segments[i];
        }
    }
    // The mean square of each block that passes the absolute gate.
    std::vector<double> blocks;
    const double blockFrames = static_cast<double>(segmentsPerBlock * segmentFrames);
    const double absolute = energyOf(absoluteGate);
    // Five segments give two blocks; fewer than four give none, and the integrated loudness stays
    // at minus infinity.
    for (size_t b = 0; b + segmentsPerBlock <= segments.size(); ++b) {
        double energy = 0;
        for (size_t s = b; s < b + segmentsPerBlock; ++s)
            energy += segments[s];
        energy /= blockFrames;
        if (energy >= absolute)
            blocks.push_back(energy);
    }
    double integrated = -INFINITY;
    if (!blocks.empty()) {
        double sum = 0;
        for (const double energy : blocks)
            sum += energy;
        // The gate is a tenth of the mean of the remaining blocks. Blocks of 1, 1 and 0.01 have a
        // mean of 0.67 and a gate of 0.067, so the last one drops out and the result is the
        // loudness of 1, -0.691 LUFS.
        const double relative =
            sum / static_cast<double>(blocks.size()) * std::pow(10.0, relativeGate / 10.0);
        double gated = 0;
        int64_t count = 0;
        for (const double energy : blocks) {
            if (energy >= relative) {
                gated += energy;
                ++count;
            }
        }
        if (count > 0)
            integrated = 10 * std::log10(gated / static_cast<double>(count)) - 0.691;
    }
    // A peak of 0.5 is about -6.02 dBTP; zero has no logarithm and is handled apart.
    const double truePeak = peak > 0 ? 20 * std::log10(peak) : -INFINITY;
    return Loudness{integrated, truePeak};
}
