#pragma once

#include <cstdint>
#include <vector>

// The K-weighting of ITU-R BS.1770-4, a high shelf then the RLB high-pass, with coefficients
// for any rate as libebur128 derives them, in double precision; and the energy of what it
// gives. Channels are filtered two at a time, one in each lane of a vector, each stage in
// direct form I: the only chain from one frame to the next is one multiply-add per stage.
// Samples that are not finite numbers count as 0. One state per channel, fed in order. Not
// thread-safe; one per thread.
class KWeighting {
public:
    // sampleRate in Hz, above 0.
    KWeighting(int channels, int sampleRate);

    // Filters frames [0, frames) of the planar channels (channel c's at samples[c]) and adds
    // the sum of the squares of channel c's filtered samples to energies[c].
    void filter(const float* const* samples, int64_t frames, double* energies);

    // The coefficients of one second-order stage, a0 being 1 (the high-pass's numerator is 1,
    // -2, 1 at every rate, and filter() takes it as that).
    struct Stage {
        double b0, b1, b2, a1, a2;
    };
    // The last two inputs and outputs of both stages, for two channels.
    struct PairState {
        double x1[2], x2[2], y1[2], y2[2], z1[2], z2[2];
    };

private:
    int m_channels;
    Stage m_shelf{};
    Stage m_highPass{};
    std::vector<PairState> m_pairs;
};
