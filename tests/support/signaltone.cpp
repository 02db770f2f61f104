/*
 * Writes test signals to audio files through libsndfile and measures how strong one frequency is
 * in decoded samples.
 */
#include "signaltone.h"

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <vector>

bool writeTone(const QString& path, const ToneSpec& spec, const SampleFunction& sample)
{
    SF_INFO info{};
    info.samplerate = spec.sampleRate;
    info.channels = spec.channels;
    // A format of 0 means 16-bit WAV.
    info.format = spec.format ? spec.format : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const auto frames = static_cast<int64_t>(std::llround(spec.seconds * spec.sampleRate));
    std::vector<float> block(static_cast<size_t>(4096 * spec.channels));
    bool ok = true;
    for (int64_t start = 0; start < frames && ok; start += 4096) {
        const int64_t n = std::min<int64_t>(4096, frames - start);
        for (int64_t i = 0; i < n; ++i) {
            for (int c = 0; c < spec.channels; ++c) {
                const int64_t frame = start + i;
                const double value =
                    sample
                        ? sample(frame, c)
                        : spec.amplitude * std::sin(2 * std::numbers::pi * spec.frequency *
                                                    static_cast<double>(frame) / spec.sampleRate);
                // Channels are interleaved: in stereo, frame 3 of a block fills places 6 and 7.
                block[static_cast<size_t>(i * spec.channels + c)] = static_cast<float>(value);
            }
        }
        // A short write ends the loop and makes the result false.
        ok = sf_writef_float(file, block.data(), n) == n;
    }
    // Closing comes first in the condition so that it also happens after a failed write.
    return sf_close(file) == 0 && ok;
}

double rampSample(int64_t frame)
{
    // Rises from -0.5 at frame 0 to 0.49999 at frame 99999, then starts over, so a value
    // identifies its frame within that stretch.
    return static_cast<double>((frame % 100000) - 50000) / 100000.0;
}

// Goertzel's recurrence: one DFT bin without a full transform. The count must be above zero, and
// whole cycles within it give the exact amplitude.
double toneAmplitude(const float* samples, int64_t count, int stride, double rate, double frequency)
{
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int64_t i = 0; i < count; ++i) {
        const double s0 = samples[i * stride] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Rounding can push the power just below zero, hence the clamp. A sine of amplitude 0.5 over
    // 1000 samples sums to 250, which this scales back to 0.5.
    return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(count);
}
