#pragma once

#include <ebur128.h>

#include <cstdint>
#include <memory>
#include <vector>

// libebur128, the reference the loudness meter is held to.
struct Ebur128Deleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Ebur128Ptr = std::unique_ptr<ebur128_state, Ebur128Deleter>;

// A libebur128 state of `mode` that has taken frames [0, frames) of the planar channels
// (channel c's at channels[c]); null, with a failed expectation, where it cannot be made.
Ebur128Ptr libebur128Fed(const std::vector<const float*>& channels, int64_t frames, int rate,
                         int mode);
