/*
 * With SSE2, blocks of sixteen samples feed four running maxima, which are folded into peak before
 * a scalar loop takes the remainder; without it, that loop does all the work.
 */
#include "largestmagnitude.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <limits>

float largestMagnitude(const float* samples, int64_t count, float peak)
{
    int64_t k = 0;
#if defined(__SSE2__)
    // -0.0f has only its sign bit set, so the andnot below clears each sample's sign.
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    // |x| < infinity is false for infinities and for values that are not numbers; the mask
    // turns those into 0, which never raises the peak.
    auto finiteMagnitude = [&](const float* at) {
        const __m128 magnitude = _mm_andnot_ps(sign, _mm_loadu_ps(at));
        return _mm_and_ps(magnitude, _mm_cmplt_ps(magnitude, infinity));
    };
    // Starting from peak keeps it in the result even when count is below 16.
    __m128 m0 = _mm_set1_ps(peak), m1 = m0, m2 = m0, m3 = m0;
    // A count of 37 takes samples 0 to 31 here and leaves five.
    for (; k + 16 <= count; k += 16) {
        m0 = _mm_max_ps(finiteMagnitude(samples + k), m0);
        m1 = _mm_max_ps(finiteMagnitude(samples + k + 4), m1);
        m2 = _mm_max_ps(finiteMagnitude(samples + k + 8), m2);
        m3 = _mm_max_ps(finiteMagnitude(samples + k + 12), m3);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(m0, m1), _mm_max_ps(m2, m3)));
    for (const float lane : lanes)
        peak = peak < lane ? lane : peak;
#endif
    for (; k < count; ++k) {
        const float v = std::fabs(samples[k]);
        if (std::isfinite(v))
            peak = peak < v ? v : peak;
    }
    return peak;
}
