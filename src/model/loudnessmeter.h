#pragma once

#include "kweighting.h"
#include "loudness.h"
#include "truepeak.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class AudioBuffer;

// Measures one stretch of a file (all of it, or one part of a file read in parts at once): the
// integrated loudness of ITU-R BS.1770-4 and the true peak (TruePeak). The K-weighted energy
// (KWeighting) is summed per 100 ms segment of the file, counted from its first frame; the
// gated blocks (400 ms, four consecutive segments, 75 % overlap; absolute gate -70 LUFS,
// relative gate -10 LU) are formed only when the parts are combined, by the file frame each
// part starts at, so that parts measure as one read whole, the blocks across a cut included.
// Channel weights by FFmpeg's channel order: left, right, centre 1; the LFE (the fourth of
// six or more) 0; left and right surround 1.41, and so every further channel (the side and
// back pairs of 7.1). Not thread-safe: one per reading thread.
class LoudnessMeter {
public:
    // firstFrame: the frame of the file the first frame given to add() is.
    LoudnessMeter(int channels, int sampleRate, int64_t firstFrame = 0);

    // False for a stream that cannot be measured (no channels, a rate below 16 Hz).
    bool valid() const { return m_filter.has_value(); }
    // Frames [from, from + frames) of buffer, the ones just before firstFrame: they settle
    // the filter (as a read from the start would have) and count nowhere else.
    void settle(const AudioBuffer& buffer, int64_t from, int64_t frames);
    // Frames [from, from + frames) of buffer, the next ones of the file.
    void add(const AudioBuffer& buffer, int64_t from, int64_t frames);

    // The loudness of everything the meters were fed, each at its frames; absent when any of
    // them is not valid.
    static std::optional<Loudness> combine(std::span<LoudnessMeter* const> meters);

private:
    void planes(const AudioBuffer& buffer, int64_t from);

    int m_channels = 0;
    int64_t m_segmentFrames = 0;
    std::optional<KWeighting> m_filter;
    std::optional<TruePeak> m_truePeak;
    std::vector<double> m_weights;
    // Frames [m_firstFrame, m_endFrame) of the file were added.
    int64_t m_firstFrame = 0;
    int64_t m_endFrame = 0;
    // The weighted energy of segment m_firstFrame / m_segmentFrames + i at i.
    std::vector<double> m_segments;
    // The energy of each channel per segment of the last add(), channel c of segment s at
    // s * m_channels + c.
    std::vector<double> m_energies;
    std::vector<const float*> m_planes;
};
