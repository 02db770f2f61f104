#include "kweighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// One call over a second of frames, which fills the lanes a channel or two leave free with a
// second stretch started from rest, against the same frames fed in pieces too short to be cut
// (each channel's filter runs on from the last frame). The signal jumps from quiet noise to
// a loud offset tone where the second stretch's counted frames begin, so that a state it
// failed to settle on would show there.
TEST(KWeighting, StretchesFilteredSideBySideMeasureAsOneRunThrough)
{
    const struct {
        int channels;
        int rate;
    } cases[] = {{2, 44100}, {1, 44100}, {2, 96000}, {6, 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        KWeighting whole(c.channels, c.rate);
        KWeighting pieces(c.channels, c.rate);
        const int64_t frames = c.rate + 357;
        const int64_t step = (frames + whole.warmFrames() + 1) / 2;
        std::mt19937 random(5);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<std::vector<float>> samples(static_cast<size_t>(c.channels));
        std::vector<const float*> planes;
        for (int ch = 0; ch < c.channels; ++ch) {
            auto& channel = samples[static_cast<size_t>(ch)];
            for (int64_t f = 0; f < frames; ++f) {
                const double tone = std::sin(2 * 3.141592653589793 * 50 * f / c.rate + ch);
                channel.push_back(f < step ? 0.01f * noise(random)
                                           : static_cast<float>(0.4 + 0.3 * tone) +
                                                 0.05f * noise(random));
            }
            planes.push_back(channel.data());
        }
        const int64_t segment = c.rate / 10;
        const int64_t into = 123;
        const auto count = static_cast<size_t>((into + frames + segment - 1) / segment);
        std::vector<double> split(count * static_cast<size_t>(c.channels), 0.0);
        std::vector<double> plain(split.size(), 0.0);
        whole.filter(planes.data(), frames, segment, into, split.data());

        const int64_t piece = 997;
        ASSERT_LT(piece, 2 * pieces.warmFrames());
        for (int64_t at = 0; at < frames; at += piece) {
            std::vector<const float*> from;
            for (const float* plane : planes)
                from.push_back(plane + at);
            const int64_t first = (into + at) / segment;
            pieces.filter(from.data(), std::min(piece, frames - at), segment, (into + at) % segment,
                          plain.data() + first * static_cast<size_t>(c.channels));
        }
        for (size_t i = 0; i < plain.size(); ++i) {
            ASSERT_GT(plain[i], 0.0);
            EXPECT_NEAR(split[i] / plain[i], 1.0, 2e-5) << "segment " << i / c.channels;
        }
    }
}
