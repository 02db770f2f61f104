/*
 * Feeds planar float channels to a fresh libebur128 state in a single call, for tests to compare
 * against.
 */
#include "libebur128reference.h"

#include <gtest/gtest.h>

Ebur128Ptr libebur128Fed(const std::vector<const float*>& channels, int64_t frames, int rate,
                         int mode)
{
    const auto count = static_cast<unsigned>(channels.size());
    Ebur128Ptr state(ebur128_init(count, static_cast<unsigned long>(rate), mode));
    EXPECT_TRUE(state);
    if (!state)
        return state;
    // libebur128 takes interleaved samples: with two channels, frame 3 of channel 1 goes to index
    // 3 * 2 + 1 = 7.
    std::vector<float> interleaved(static_cast<size_t>(frames) * count);
    for (size_t c = 0; c < count; ++c) {
        for (int64_t f = 0; f < frames; ++f)
            interleaved[static_cast<size_t>(f) * count + c] = channels[c][f];
    }
    EXPECT_EQ(
        ebur128_add_frames_float(state.get(), interleaved.data(), static_cast<size_t>(frames)),
        EBUR128_SUCCESS);
    return state;
}
