/*
 * Finds the largest absolute sample value in a raw audio buffer, as a float in which integer full
 * scale is 1.0. The caller passes in the peak so far and gets it back raised or unchanged, so a
 * long signal can be fed block by block. Integer formats are scanned as integers and only the
 * winner is converted, while floating-point formats end up in the float overload of largest,
 * directly or through a small stack buffer. That overload uses vectors where the processor has
 * them and leaves the remainder to a scalar loop. Counts are samples, not bytes or frames.
 */
#include "samplemagnitude.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Samples converted at a time where a format is first turned into floats.
constexpr int64_t chunk = 1024;

uint16_t swapped(uint16_t v)
{
    return __builtin_bswap16(v);
}
uint32_t swapped(uint32_t v)
{
    return __builtin_bswap32(v);
}
uint64_t swapped(uint64_t v)
{
    return __builtin_bswap64(v);
}

// A sample of type T at any alignment, its bytes reversed when swap.
template <typename T> T load(const uint8_t* at, bool swap)
{
    // The unsigned type selects the overload of swapped with the right width, and the copy through
    // memcpy allows any address.
    std::make_unsigned_t<T> bits;
    std::memcpy(&bits, at, sizeof bits);
    return static_cast<T>(swap ? swapped(bits) : bits);
}

// Integer samples go to float as the decoder and the converter take them: scaled by a power of
// two, which is exact, from the largest magnitude, which rounds as each sample would.
float scaled(int64_t magnitude, int fractionBits, float peak)
{
    // Above 24 bits the cast may round: 2147483647 becomes 2147483648.0f, so with 31 fraction bits
    // it yields exactly 1.0. Rounding keeps order, so converting only the largest magnitude equals
    // converting every sample and then comparing.
    const float value = std::ldexp(static_cast<float>(magnitude), -fractionBits);
    return peak < value ? value : peak;
}

template <bool swap> float largestS16(const uint8_t* samples, int64_t count, float peak)
{
    // Both extremes start at 0, so an empty buffer gives magnitude 0. Tracking the highest and
    // lowest value avoids a 16-bit absolute value, which cannot represent 32768 for the sample
    // -32768.
    int32_t high = 0;
    int32_t low = 0;
    int64_t k = 0;
#if defined(__SSE2__)
    // Takes a sample index, hence the factor of two bytes. Swapping shifts each 16-bit lane both
    // ways and joins the halves: 0x1234 gives 0x3400 | 0x0012 = 0x3412.
    auto loaded = [&](int64_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * at));
        if constexpr (swap)
            return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        else
            return v;
    };
    __m128i high0 = _mm_setzero_si128(), high1 = high0, low0 = high0, low1 = high0;
    // Only whole groups of 16 are read here: with 40 samples, k stops at 32 and the scalar loop
    // below takes the last 8.
    for (; k + 16 <= count; k += 16) {
        const __m128i a = loaded(k);
        const __m128i b = loaded(k + 8);
        high0 = _mm_max_epi16(high0, a);
        low0 = _mm_min_epi16(low0, a);
        high1 = _mm_max_epi16(high1, b);
        low1 = _mm_min_epi16(low1, b);
    }
    alignas(16) int16_t highs[8];
    alignas(16) int16_t lows[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), _mm_max_epi16(high0, high1));
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), _mm_min_epi16(low0, low1));
    for (int lane = 0; lane < 8; ++lane) {
        high = std::max<int32_t>(high, highs[lane]);
        low = std::min<int32_t>(low, lows[lane]);
    }
#endif
    for (; k < count; ++k) {
        const int32_t v = load<int16_t>(samples + 2 * k, swap);
        high = std::max(high, v);
        low = std::min(low, v);
    }
    return scaled(std::max<int64_t>(high, -int64_t(low)), 15, peak);
}

template <bool bigEndian> int32_t s24At(const uint8_t* at)
{
    // The bytes fill the top 24 bits, so the sign lands in bit 31 and the arithmetic shift back
    // down extends it. Bytes 00 00 80 in little-endian order become 0x80000000, then -8388608, a
    // magnitude of 1.0 after scaling by 23 bits.
    const uint32_t b0 = at[bigEndian ? 2 : 0], b1 = at[1], b2 = at[bigEndian ? 0 : 2];
    return static_cast<int32_t>((b0 << 8) | (b1 << 16) | (b2 << 24)) >> 8;
}

template <bool bigEndian> float largestS24(const uint8_t* samples, int64_t count, float peak)
{
    int32_t high = 0;
    int32_t low = 0;
    for (int64_t k = 0; k < count; ++k) {
        const int32_t v = s24At<bigEndian>(samples + 3 * k);
        high = std::max(high, v);
        low = std::min(low, v);
    }
    return scaled(std::max<int64_t>(high, -int64_t(low)), 23, peak);
}

template <bool swap> float largestS32(const uint8_t* samples, int64_t count, float peak)
{
    int32_t high = 0;
    int32_t low = 0;
    for (int64_t k = 0; k < count; ++k) {
        const int32_t v = load<int32_t>(samples + 4 * k, swap);
        high = std::max(high, v);
        low = std::min(low, v);
    }
    // The lowest value is widened before it is negated, since -2147483648 has no positive
    // counterpart in 32 bits.
    return scaled(std::max<int64_t>(high, -int64_t(low)), 31, peak);
}

float largestU8(const uint8_t* samples, int64_t count, float peak)
{
    // Unsigned bytes are centred on 128: byte 0 gives 128/128 = 1.0, byte 255 gives 127/128.
    uint8_t high = 128;
    uint8_t low = 128;
    for (int64_t k = 0; k < count; ++k) {
        high = std::max(high, samples[k]);
        low = std::min(low, samples[k]);
    }
    return scaled(std::max(high - 128, 128 - low), 7, peak);
}

// Formats with no integer shortcut go through floats, a chunk at a time.
template <typename Convert> float largestConverted(int64_t count, float peak, Convert convert)
{
    // The buffer stays fixed whatever the count: 2500 samples go through as 1024, 1024 and 452,
    // with the peak carried from one chunk to the next. The converter receives the index within
    // the whole input, not within the chunk.
    float floats[chunk];
    for (int64_t k = 0; k < count; k += chunk) {
        const int64_t n = std::min(chunk, count - k);
        for (int64_t i = 0; i < n; ++i)
            floats[i] = convert(k + i);
        peak = SampleMagnitude::largest(floats, n, peak);
    }
    return peak;
}

// The samples the vectors leave over; infinities and values that are not numbers never count.
float largestOneByOne(const float* samples, int64_t count, float peak)
{
    for (int64_t k = 0; k < count; ++k) {
        const float v = std::fabs(samples[k]);
        if (std::isfinite(v))
            peak = peak < v ? v : peak;
    }
    return peak;
}

#if defined(__x86_64__)
// The magnitudes of eight samples, those that are not finite numbers as 0.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 finiteMagnitudes(const float* at)
{
    // Negative zero has only the sign bit set, so and-not clears the sign and keeps the rest: -0.5
    // becomes 0.5.
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_loadu_ps(at));
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    return _mm256_and_ps(magnitude, _mm256_cmp_ps(magnitude, infinity, _CMP_LT_OQ));
}

// Eight samples a vector: twice the samples per instruction where AVX2 is there.
[[gnu::target("avx2")]] float largestWide(const float* samples, int64_t count, float peak)
{
    __m256 m0 = _mm256_set1_ps(peak), m1 = m0, m2 = m0, m3 = m0;
    int64_t k = 0;
    for (; k + 32 <= count; k += 32) {
        // The running maximum must stay the second operand: the instruction returns that one when
        // either is not a number, so such an incoming peak survives just as it does in the scalar
        // loop.
        m0 = _mm256_max_ps(finiteMagnitudes(samples + k), m0);
        m1 = _mm256_max_ps(finiteMagnitudes(samples + k + 8), m1);
        m2 = _mm256_max_ps(finiteMagnitudes(samples + k + 16), m2);
        m3 = _mm256_max_ps(finiteMagnitudes(samples + k + 24), m3);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_max_ps(_mm256_max_ps(m0, m1), _mm256_max_ps(m2, m3)));
    for (const float lane : lanes)
        peak = peak < lane ? lane : peak;
    // At most 31 samples remain, and they start from the peak already merged from the lanes.
    return largestOneByOne(samples + k, count - k, peak);
}

// Asked once, at static initialization. A call from an earlier initializer would read false and
// take the narrower path, with the same result.
const bool wide = __builtin_cpu_supports("avx2");
#endif

} // namespace

namespace SampleMagnitude {

// A sample buffer must hold at least this many bytes times the count. A value matching no case
// gives 0.
int bytesPerSample(Format format)
{
    switch (format) {
    case Format::U8:
        return 1;
    case Format::S16LE:
    case Format::S16BE:
        return 2;
    case Format::S24LE:
    case Format::S24BE:
        return 3;
    case Format::S32LE:
    case Format::S32BE:
    case Format::F32LE:
    case Format::F32BE:
        return 4;
    case Format::F64LE:
    case Format::F64BE:
        return 8;
    }
    return 0;
}

// As the one-at-a-time rule "when peak < v, peak = v", but without its chain of dependent
// compares.
float largest(const float* samples, int64_t count, float peak)
{
#if defined(__x86_64__)
    if (wide)
        return largestWide(samples, count, peak);
#endif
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
    return largestOneByOne(samples + k, count - k, peak);
}

// The swap argument is true when the format's byte order differs from the machine's; the 24-bit
// reader takes the format's order itself, as it assembles bytes by position.
float largest(Format format, const uint8_t* samples, int64_t count, float peak)
{
    switch (format) {
    case Format::U8:
        return largestU8(samples, count, peak);
    case Format::S16LE:
        return largestS16<std::endian::native == std::endian::big>(samples, count, peak);
    case Format::S16BE:
        return largestS16<std::endian::native == std::endian::little>(samples, count, peak);
    case Format::S24LE:
        return largestS24<false>(samples, count, peak);
    case Format::S24BE:
        return largestS24<true>(samples, count, peak);
    case Format::S32LE:
        return largestS32<std::endian::native == std::endian::big>(samples, count, peak);
    case Format::S32BE:
        return largestS32<std::endian::native == std::endian::little>(samples, count, peak);
    case Format::F32LE:
    case Format::F32BE: {
        const bool swap = (format == Format::F32BE) == (std::endian::native == std::endian::little);
        // Floats already in native order and aligned are read in place; others are copied out one
        // by one first.
        if (!swap && reinterpret_cast<uintptr_t>(samples) % alignof(float) == 0)
            return largest(reinterpret_cast<const float*>(samples), count, peak);
        return largestConverted(count, peak, [&](int64_t k) {
            return std::bit_cast<float>(load<uint32_t>(samples + 4 * k, swap));
        });
    }
    case Format::F64LE:
    case Format::F64BE: {
        const bool swap = (format == Format::F64BE) == (std::endian::native == std::endian::little);
        // The bytes are put in order as an integer and only then viewed as a double. Narrowing to
        // float comes before the comparison, so the peak has float precision.
        return largestConverted(count, peak, [&](int64_t k) {
            return static_cast<float>(std::bit_cast<double>(load<uint64_t>(samples + 8 * k, swap)));
        });
    }
    }
    return peak;
}

} // namespace SampleMagnitude
