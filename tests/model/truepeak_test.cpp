#include "truepeak.h"

#include "libebur128reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// libebur128's true peak of planar samples: the largest over the channels.
double libebur128TruePeak(const std::vector<std::vector<float>>& samples, int rate)
{
    std::vector<const float*> channels;
    for (const auto& channel : samples)
        channels.push_back(channel.data());
    const auto frames = static_cast<int64_t>(samples.front().size());
    const Ebur128Ptr state = libebur128Fed(channels, frames, rate, EBUR128_MODE_TRUE_PEAK);
    if (!state)
        return NAN;
    double peak = 0;
    for (unsigned c = 0; c < channels.size(); ++c) {
        double value = 0;
        EXPECT_EQ(ebur128_true_peak(state.get(), c, &value), EBUR128_SUCCESS);
        peak = std::max(peak, value);
    }
    return peak;
}

} // namespace

// Signals whose peaks lie between samples, and noise whose level climbs and falls so that
// stretches below the peak found so far are skipped and later ones are not, fed in pieces of
// an odd length: the same largest value as libebur128 reads from its own interpolator.
TEST(TruePeak, AgreesWithLibebur128)
{
    const struct {
        const char* name;
        int channels;
        int rate;
    } cases[] = {{"a quarter-rate tone between its samples", 1, 48000},
                 {"noise swelling and fading, stereo", 2, 44100},
                 {"noise swelling and fading, twice oversampled", 2, 96000},
                 {"noise swelling and fading, not oversampled", 1, 192000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t frames = c.rate * 3 + 11;
        std::vector<std::vector<float>> samples(static_cast<size_t>(c.channels));
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (int ch = 0; ch < c.channels; ++ch) {
            for (int64_t f = 0; f < frames; ++f) {
                const double t = static_cast<double>(f) / c.rate;
                float value;
                if (c.channels == 1 && c.rate == 48000)
                    value = static_cast<float>(0.5 * std::sin(std::numbers::pi / 2 * f + 0.7854));
                else
                    value = static_cast<float>(std::sin(std::numbers::pi * t / 3) + 0.2) *
                            noise(random) * (ch + 1);
                samples[static_cast<size_t>(ch)].push_back(value);
            }
        }
        const double reference = libebur128TruePeak(samples, c.rate);
        ASSERT_GT(reference, 0.0);

        TruePeak peak(c.channels, c.rate);
        const int64_t piece = 1999;
        for (int64_t at = 0; at < frames; at += piece) {
            std::vector<const float*> planes;
            for (const auto& channel : samples)
                planes.push_back(channel.data() + at);
            peak.add(planes.data(), std::min(piece, frames - at));
        }
        EXPECT_NEAR(peak.value(), reference, reference * 1e-5);
        // The tone's samples reach 0.354 (1/sqrt 8); its crests, 0.5, lie between them.
        if (c.channels == 1 && c.rate == 48000) {
            EXPECT_NEAR(peak.value(), 0.5, 0.01);
        }
    }
}
