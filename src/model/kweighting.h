#pragma once

#include <cstdint>
#include <vector>

// The K-weighting of ITU-R BS.1770-4, a high shelf then the RLB high-pass, with coefficients
// for any rate as libebur128 derives them; and the energy of what it gives per segment of the
// signal. Filtered in single precision, eight channels or stretches side by side (four without
// AVX2 and FMA), the energies summed in double: within 10^-5 of the same in double, far
// below what a loudness tells. A step whose squares do not come out finite (samples that are
// not finite numbers, which count as 0, or beyond 10^19) is filtered again in double. One
// state per channel, fed in order. Not thread-safe; one per thread.
//
// Where the channels fill half the lanes or less, the frames are cut in as many stretches as
// fill them, filtered side by side, each but the first starting from rest warmFrames() before
// its first counted frame, as a later part of a file read in parts is settled: by then the
// response to the state it did not start from has fallen below what a loudness tells.
class KWeighting {
public:
    // sampleRate in Hz, above 0.
    KWeighting(int channels, int sampleRate);

    // Filters frames [0, frames) of the planar channels (channel c's at samples[c]) and adds
    // the sum of the squares of channel c's filtered samples in segment s to
    // energies[s * channels + c]: segments of segmentFrames frames (above 0), the first of
    // which began `into` frames before frame 0 (0 <= into < segmentFrames). energies holds
    // (into + frames + segmentFrames - 1) / segmentFrames segments.
    void filter(const float* const* samples, int64_t frames, int64_t segmentFrames, int64_t into,
                double* energies);

    // The frames a stretch filtered beside another one is settled on (a tenth of a second).
    int64_t warmFrames() const { return m_warmFrames; }

    // The coefficients of one second-order stage, a0 being 1 (the high-pass's numerator is 1,
    // -2, 1 at every rate, and filter() takes it as that).
    struct Stage {
        double b0, b1, b2, a1, a2;
    };
    // The last two inputs and outputs of both stages of one channel.
    struct State {
        double x1, x2, y1, y2, z1, z2;
    };

private:
    int m_channels;
    int64_t m_warmFrames;
    Stage m_shelf{};
    Stage m_highPass{};
    std::vector<State> m_states;
};
