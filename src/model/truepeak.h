#pragma once

#include <cstdint>
#include <vector>

// The true peak of a signal (ITU-R BS.1770-4, annex 2): the largest magnitude of the signal
// oversampled four times below 96 kHz, twice below 192 kHz, not at all from there on, with the
// 49-tap Hann-windowed sinc interpolator of libebur128; the largest sample when that is
// larger. Linear, 0 for silence; samples that are not finite numbers are left out.
//
// The interpolated value at any point is a weighted sum of the samples around it, so it cannot
// exceed the largest of them times the sum of the weights' magnitudes: a stretch whose samples
// stay that far below the peak found so far cannot raise it and is not interpolated. Most
// music reaches its peak level early and is mostly skipped; the result is exact either way.
//
// One signal, fed in order. Not thread-safe; one per thread.
class TruePeak {
public:
    TruePeak(int channels, int sampleRate);

    // frames of planar samples: channel c's at samples[c][0 ... frames).
    void add(const float* const* samples, int64_t frames);
    // frames of planar samples just before the first ones add() is given (a part of a signal
    // read in parts): the values interpolated at the start reach back to them; they count
    // nowhere else.
    void settle(const float* const* samples, int64_t frames);
    double value() const { return m_peak; }

private:
    void interpolate(int channel, const float* samples, int64_t frames);

    int m_channels;
    int m_factor;
    // Weights of phase p at [p * m_length, (p + 1) * m_length), tap i weighing the sample i
    // frames back.
    std::vector<float> m_weights;
    int m_length = 0;
    // The largest sum of a phase's weight magnitudes.
    float m_bound = 1;
    // The last m_length - 1 samples of each channel, oldest first, and room for a stretch.
    std::vector<std::vector<float>> m_history;
    float m_peak = 0;
};
