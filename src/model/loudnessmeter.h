#pragma once

#include "loudness.h"
#include "truepeak.h"

#include <ebur128.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct Ebur128Deleter {
    void operator()(ebur128_state* state) const;
};
using Ebur128Ptr = std::unique_ptr<ebur128_state, Ebur128Deleter>;

class AudioBuffer;

// Measures one stretch of a file (all of it, or one part of a file read in parts at once):
// libebur128's gated loudness blocks and the true peak (TruePeak). Parts are combined at the
// end as libebur128 combines states, so a file read in two halves measures as one read whole
// but for the blocks that would straddle the cut (a few of the thousands of a long file).
// Channels in FFmpeg's order; up to six take part in the loudness as BS.1770 weighs them (left,
// right, centre, LFE left out, left and right surround), more are left out. Not thread-safe:
// one per reading thread.
class LoudnessMeter {
public:
    LoudnessMeter(int channels, int sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(LoudnessMeter&&) noexcept;
    LoudnessMeter& operator=(LoudnessMeter&&) noexcept;

    // False when libebur128 takes no such stream (no channels, a rate it refuses).
    bool valid() const { return m_state != nullptr; }
    // Frames [from, from + frames) of buffer.
    void add(const AudioBuffer& buffer, int64_t from, int64_t frames);

    // The loudness of everything the meters were fed; absent when any of them is not valid.
    static std::optional<Loudness> combine(std::span<LoudnessMeter* const> meters);

private:
    Ebur128Ptr m_state;
    std::optional<TruePeak> m_truePeak;
    int m_channels = 0;
    std::vector<float> m_interleaved;
    std::vector<const float*> m_planes;
};
