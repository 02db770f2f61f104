#include "peaks.h"

#include "audiobuffer.h"
#include "audiofile.h"
#include "audiosource.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {
constexpr int64_t bufferFrames = 65536;
constexpr float exponent = 0.85f;
// A corrupt header may state any length; the bucket arithmetic must not overflow on it.
using Wide = __int128;

// The largest of peak and |samples[k]|, samples that are not finite numbers left out: one
// infinity would make every other bucket 0 (or not a number) after the normalisation. As the
// one-at-a-time rule "when peak < v, peak = v", but without its chain of dependent compares.
float largestMagnitude(const float* samples, int64_t count, float peak)
{
    int64_t k = 0;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    // |x| < infinity is false for infinities and for values that are not numbers; the mask
    // turns those into 0, which never raises the peak.
    auto finiteMagnitude = [&](const float* at) {
        const __m128 magnitude = _mm_andnot_ps(sign, _mm_loadu_ps(at));
        return _mm_and_ps(magnitude, _mm_cmplt_ps(magnitude, infinity));
    };
    __m128 m0 = _mm_set1_ps(peak), m1 = m0, m2 = m0, m3 = m0;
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
} // namespace

QList<float> computePeaks(const QString& path, int buckets)
{
    if (buckets < 1)
        return {};
    auto opened = AudioSource::openFile(path);
    if (!opened)
        return {};
    AudioFile& file = **opened;
    const AudioFormat format = file.fileFormat();

    int64_t total = file.length();
    if (total <= 0) {
        // A file that states no exact length (a raw stream) still gives an estimate in seconds.
        const double frames = file.statedDuration() * format.sampleRate;
        if (!std::isfinite(frames) || frames < 1 || frames >= 9.0e18)
            return {};
        total = static_cast<int64_t>(frames);
    }
    const int channels = format.channelCount;
    if (channels < 1)
        return {};

    AudioBuffer buffer(channels, bufferFrames);
    QList<float> peaks(buckets, 0.0f);
    const int64_t n = buckets;
    int64_t pos = 0;
    while (pos < total) {
        const ReadResult read = file.read(buffer, bufferFrames);
        if (read.status != ReadStatus::Frames)
            break;
        const int64_t len = buffer.frameLength();
        if (len <= 0)
            break;
        // Walk the buffer bucket by bucket: frame f belongs to bucket f * n / total (integer
        // division, at most n - 1), so bucket b ends before the first f with f * n >= (b + 1)
        // * total. The same result as dividing per frame, without a division per sample.
        int64_t j = 0;
        while (j < len) {
            const auto b = static_cast<int64_t>(std::min<Wide>(Wide(pos + j) * n / total, n - 1));
            int64_t end = len;
            if (b < n - 1) {
                const Wide nextFirst = (Wide(b + 1) * total + n - 1) / n;
                end = static_cast<int64_t>(std::min<Wide>(len, nextFirst - pos));
            }
            float peak = peaks[b];
            for (int c = 0; c < channels; ++c)
                peak = largestMagnitude(buffer.channel(c) + j, end - j, peak);
            peaks[b] = peak;
            j = end;
        }
        pos += len;
    }

    const float largest = *std::max_element(peaks.cbegin(), peaks.cend());
    if (largest > 0) {
        for (float& value : peaks)
            value = std::pow(value / largest, exponent);
    }
    return peaks;
}
