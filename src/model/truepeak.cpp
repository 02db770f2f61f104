#include "truepeak.h"

#include "samplemagnitude.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr int taps = 49;
// Short stretches keep the skipping fine-grained; long enough that the bookkeeping is nothing.
constexpr int64_t stretchFrames = 512;

#if defined(__x86_64__)
const bool fused = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

// The phases 1 ... factor - 1 of x[0 ... frames) (tap i reading x[n - i]) eight outputs at
// once with fused multiply-adds, the rest one by one in the same order of operations; returns
// the largest finite magnitude and peak.
[[gnu::target("avx2,fma")]] float interpolateFused(const float* weights, int length, int factor,
                                                   float bound, const float* x, int64_t frames,
                                                   float peak)
{
    constexpr int most = 3;
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 infinity = _mm256_set1_ps(INFINITY);
    const __m256 bounds = _mm256_set1_ps(bound);
    // The peak so far: eight outputs whose samples stay below it over the bound cannot raise it
    // (as for a whole stretch, at a finer grain: a steady tone is skipped between its crests).
    const __m256 limit = _mm256_set1_ps(peak);
    __m256 best = _mm256_set1_ps(peak);
    // Four times oversampled, the interpolator is symmetric: phase 3 is phase 1 reversed and
    // phase 2 its own reverse, over 12 taps. Phases 1 and 3 are then the sum and difference of
    // the pairs of samples 11 apart, weighted by half the sum and half the difference of their
    // weights, and phase 2 the sums weighted: half the multiply-adds, the rest additions.
    const bool mirrored = factor == 4 && length == 13;
    __m256 pairs[18];
    if (mirrored) {
        const float* one = weights + length;
        const float* two = weights + 2 * length;
        const float* three = weights + 3 * length;
        for (int i = 0; i < 6; ++i) {
            pairs[i] = _mm256_set1_ps((one[i] + three[i]) / 2);
            pairs[6 + i] = _mm256_set1_ps((one[i] - three[i]) / 2);
            pairs[12 + i] = _mm256_set1_ps((two[i] + two[11 - i]) / 2);
        }
    }
    int64_t n = 0;
    for (; n + 8 <= frames; n += 8) {
        if (length == 13) {
            // Outputs n ... n + 7 read x[n - 12 ... n + 7].
            const __m256 reach =
                _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(x + n - 12)),
                              _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(x + n - 5)),
                                            _mm256_andnot_ps(sign, _mm256_loadu_ps(x + n))));
            // Unordered: a value that is not a number is computed (and left out there).
            if (!_mm256_movemask_ps(
                    _mm256_cmp_ps(_mm256_mul_ps(reach, bounds), limit, _CMP_NLE_UQ)))
                continue;
        }
        __m256 sums[most] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        if (mirrored) {
            __m256 even = _mm256_setzero_ps(), odd = _mm256_setzero_ps();
            for (int i = 0; i < 6; ++i) {
                const __m256 near = _mm256_loadu_ps(x + n - i);
                const __m256 far = _mm256_loadu_ps(x + n - 11 + i);
                const __m256 both = _mm256_add_ps(near, far);
                even = _mm256_fmadd_ps(pairs[i], both, even);
                odd = _mm256_fmadd_ps(pairs[6 + i], _mm256_sub_ps(near, far), odd);
                sums[1] = _mm256_fmadd_ps(pairs[12 + i], both, sums[1]);
            }
            sums[0] = _mm256_add_ps(even, odd);
            sums[2] = _mm256_sub_ps(even, odd);
        } else {
            for (int i = 0; i < length; ++i) {
                const __m256 samples = _mm256_loadu_ps(x + n - i);
                for (int p = 1; p < factor; ++p)
                    sums[p - 1] = _mm256_fmadd_ps(_mm256_set1_ps(weights[p * length + i]), samples,
                                                  sums[p - 1]);
            }
        }
        for (int p = 1; p < factor; ++p) {
            // |v| < infinity is false for infinities and values that are not numbers.
            const __m256 magnitude = _mm256_andnot_ps(sign, sums[p - 1]);
            best = _mm256_max_ps(
                _mm256_and_ps(magnitude, _mm256_cmp_ps(magnitude, infinity, _CMP_LT_OQ)), best);
        }
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, best);
    for (const float lane : lanes)
        peak = lane > peak ? lane : peak;
    for (; n < frames; ++n) {
        for (int p = 1; p < factor; ++p) {
            float sum = 0;
            for (int i = 0; i < length; ++i)
                sum = std::fma(weights[p * length + i], x[n - i], sum);
            const float v = std::fabs(sum);
            peak = v > peak && v < INFINITY ? v : peak;
        }
    }
    return peak;
}
#endif

} // namespace

TruePeak::TruePeak(int channels, int sampleRate)
    : m_channels(channels), m_factor(sampleRate < 96000    ? 4
                                     : sampleRate < 192000 ? 2
                                                           : 1)
{
    if (m_factor > 1) {
        m_length = (taps + m_factor - 1) / m_factor;
        m_weights.assign(static_cast<size_t>(m_factor * m_length), 0.0f);
        for (int j = 0; j < taps; ++j) {
            const double m = j - (taps - 1) / 2.0;
            double c = 1.0;
            // Phase 0 falls on the samples, where the sinc is 0 but at the centre: it gives the
            // samples themselves, which the sample peak holds, and is not computed.
            if (j % m_factor == 0 && std::fabs(m) > 1e-9) {
                c = 0;
            } else if (std::fabs(m) > 1e-9) {
                const double x = m * std::numbers::pi / m_factor;
                c = std::sin(x) / x;
            }
            c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (taps - 1)));
            m_weights[static_cast<size_t>((j % m_factor) * m_length + j / m_factor)] =
                static_cast<float>(c);
        }
        m_bound = 0;
        for (int p = 0; p < m_factor; ++p) {
            float sum = 0;
            for (int i = 0; i < m_length; ++i)
                sum += std::fabs(m_weights[static_cast<size_t>(p * m_length + i)]);
            m_bound = std::max(m_bound, sum);
        }
        // Rounding in the sums below must not let a skipped stretch hide a larger value.
        m_bound *= 1.001f;
    }
    m_history.assign(
        static_cast<size_t>(channels),
        std::vector<float>(static_cast<size_t>(std::max(m_length - 1, 0)) + stretchFrames, 0.0f));
}

void TruePeak::add(const float* const* samples, int64_t frames)
{
    for (int c = 0; c < m_channels; ++c) {
        const float* channel = samples[c];
        for (int64_t at = 0; at < frames; at += stretchFrames) {
            const int64_t n = std::min(stretchFrames, frames - at);
            const float largest = SampleMagnitude::largest(channel + at, n, 0.0f);
            m_peak = std::max(m_peak, largest);
            if (m_factor == 1)
                continue;
            const int kept = m_length - 1;
            float* history = m_history[static_cast<size_t>(c)].data();
            // The values of this stretch depend on it and on the kept samples before it.
            const float reach = std::max(largest, SampleMagnitude::largest(history, kept, 0.0f));
            if (reach * m_bound > m_peak)
                interpolate(c, channel + at, n);
            // Keep the last samples for the next stretch (they may come from the one before
            // when this one is shorter).
            const int64_t taken = std::min<int64_t>(n, kept);
            std::copy(history + taken, history + kept, history);
            std::copy(channel + at + n - taken, channel + at + n, history + kept - taken);
        }
    }
}

void TruePeak::settle(const float* const* samples, int64_t frames)
{
    const int kept = m_length - 1;
    if (kept <= 0 || frames <= 0)
        return;
    const int64_t n = std::min<int64_t>(frames, kept);
    for (int c = 0; c < m_channels; ++c) {
        float* history = m_history[static_cast<size_t>(c)].data();
        std::copy(history + n, history + kept, history);
        std::copy(samples[c] + frames - n, samples[c] + frames, history + kept - n);
    }
}

void TruePeak::interpolate(int channel, const float* samples, int64_t frames)
{
    const int kept = m_length - 1;
    float* history = m_history[static_cast<size_t>(channel)].data();
    std::copy(samples, samples + frames, history + kept);
    // history[kept + n] is sample n of the stretch; tap i of output n reads history[kept + n - i].
    const float* x = history + kept;
#if defined(__x86_64__)
    if (fused) {
        m_peak = interpolateFused(m_weights.data(), m_length, m_factor, m_bound, x, frames, m_peak);
        return;
    }
#endif
    float peak = m_peak;
    for (int p = 1; p < m_factor; ++p) {
        const float* w = m_weights.data() + p * m_length;
        int64_t n = 0;
#if defined(__SSE2__)
        // Four outputs at once; the compiler does not vectorise the tap loop by itself at -O2.
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 infinity = _mm_set1_ps(INFINITY);
        __m128 best = _mm_set1_ps(peak);
        for (; n + 4 <= frames; n += 4) {
            __m128 sum = _mm_setzero_ps();
            for (int i = 0; i < m_length; ++i)
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[i]), _mm_loadu_ps(x + n - i)));
            // |v| < infinity is false for infinities and values that are not numbers: left out.
            const __m128 magnitude = _mm_andnot_ps(sign, sum);
            best = _mm_max_ps(_mm_and_ps(magnitude, _mm_cmplt_ps(magnitude, infinity)), best);
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, best);
        for (const float lane : lanes)
            peak = lane > peak ? lane : peak;
#endif
        for (; n < frames; ++n) {
            float sum = 0;
            for (int i = 0; i < m_length; ++i)
                sum += w[i] * x[n - i];
            const float v = std::fabs(sum);
            peak = v > peak && v < INFINITY ? v : peak;
        }
    }
    m_peak = peak;
}
