#pragma once

#include <cstdint>

// The largest of peak and |samples[k]| for k in [0, count), samples that are not finite
// numbers left out: one infinity would make every other value 0 (or not a number) after a
// normalisation. As the one-at-a-time rule "when peak < v, peak = v", but without its chain of
// dependent compares. Any thread.
float largestMagnitude(const float* samples, int64_t count, float peak = 0.0f);
