#include "kweighting.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int mostLanes = 8;

// Filter states this small are flushed to 0: a decaying state would otherwise end in
// subnormal numbers, which cost a hundred times more per operation, or in a cycle among them.
constexpr double negligible = 1e-20;

// The states of the lanes, one array per value, in double precision between steps.
struct LaneStates {
    double x1[mostLanes], x2[mostLanes], y1[mostLanes], y2[mostLanes], z1[mostLanes], z2[mostLanes];
};

// The coefficients as the single-precision kernels take them: the shelf's over its b0, which
// saves a multiplication a frame (the energies take b0 squared back at the end). The
// high-pass's poles lie so close to 1 that its a1 and a2 rounded to single precision would move
// its corner (by 8 % at 192 kHz). It runs instead on the difference e of successive outputs,
// z[n] = z[n-1] + e[n] with e[n] = k e[n-1] - s z[n-2] + u[n] (k = -1 - a1, s = 1 + a1 + a2,
// u the numerator's output): k and s keep their precision where a1 and a2 would lose it.
struct Coefficients {
    float sb1, sb2, sa1, sa2, k, s;
};

using Eight = float __attribute__((vector_size(32)));
using Four = float __attribute__((vector_size(16)));
// The same, read from wherever a float lies.
using LooseEight = float __attribute__((vector_size(32), aligned(4), may_alias));
using LooseFour = float __attribute__((vector_size(16), aligned(4), may_alias));
using EightInts = int __attribute__((vector_size(32)));
using FourInts = int __attribute__((vector_size(16)));

// rows[l] holds W frames of lane l; afterwards rows[i] holds frame i of every lane.
[[gnu::always_inline]] inline void transpose(Eight* r)
{
    Eight t[8], s[8];
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shuffle(r[i], r[i + 1], EightInts{0, 8, 1, 9, 4, 12, 5, 13});
        t[i + 1] = __builtin_shuffle(r[i], r[i + 1], EightInts{2, 10, 3, 11, 6, 14, 7, 15});
    }
#pragma GCC unroll 2
    for (int i = 0; i < 8; i += 4) {
        s[i] = __builtin_shuffle(t[i], t[i + 2], EightInts{0, 1, 8, 9, 4, 5, 12, 13});
        s[i + 1] = __builtin_shuffle(t[i], t[i + 2], EightInts{2, 3, 10, 11, 6, 7, 14, 15});
        s[i + 2] = __builtin_shuffle(t[i + 1], t[i + 3], EightInts{0, 1, 8, 9, 4, 5, 12, 13});
        s[i + 3] = __builtin_shuffle(t[i + 1], t[i + 3], EightInts{2, 3, 10, 11, 6, 7, 14, 15});
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        r[i] = __builtin_shuffle(s[i], s[i + 4], EightInts{0, 1, 2, 3, 8, 9, 10, 11});
        r[i + 4] = __builtin_shuffle(s[i], s[i + 4], EightInts{4, 5, 6, 7, 12, 13, 14, 15});
    }
}

[[gnu::always_inline]] inline void transpose(Four* r)
{
    const Four t0 = __builtin_shuffle(r[0], r[1], FourInts{0, 4, 1, 5});
    const Four t1 = __builtin_shuffle(r[0], r[1], FourInts{2, 6, 3, 7});
    const Four t2 = __builtin_shuffle(r[2], r[3], FourInts{0, 4, 1, 5});
    const Four t3 = __builtin_shuffle(r[2], r[3], FourInts{2, 6, 3, 7});
    r[0] = __builtin_shuffle(t0, t2, FourInts{0, 1, 4, 5});
    r[1] = __builtin_shuffle(t0, t2, FourInts{2, 3, 6, 7});
    r[2] = __builtin_shuffle(t1, t3, FourInts{0, 1, 4, 5});
    r[3] = __builtin_shuffle(t1, t3, FourInts{2, 3, 6, 7});
}

// By reference: a vector of eight returned by value would take another calling convention
// without AVX.
template <typename Lanes>
[[gnu::always_inline]] inline void narrow(Lanes& lanes, const double* values)
{
    constexpr int width = sizeof(Lanes) / sizeof(float);
    for (int l = 0; l < width; ++l)
        lanes[l] = static_cast<float>(values[l]);
}

template <typename Lanes>
[[gnu::always_inline]] inline void widen(double* values, const Lanes& lanes)
{
    constexpr int width = sizeof(Lanes) / sizeof(float);
    for (int l = 0; l < width; ++l)
        values[l] = lanes[l];
}

// Both stages over frames [0, frames) of the lanes' samples (lane l's at in[l]) in single
// precision; adds the sum of the squares of lane l's output (over the shelf's b0) to sums[l].
// The only chains from one frame to the next are one multiply-add per stage (this file is
// built to contract them) and the addition that sums the high-pass's differences.
template <typename Lanes, typename Loose>
[[gnu::always_inline]] inline void run(const Coefficients& c, LaneStates& state,
                                       const float* const* in, int64_t frames, double* sums)
{
    constexpr int width = sizeof(Lanes) / sizeof(float);
    // Squares are summed in single precision over this many frames at most, then in double.
    constexpr int64_t sumFrames = 256;
    const Lanes zero{};
    const Lanes sb1 = zero + c.sb1, sb2 = zero + c.sb2, sa1 = zero + c.sa1, sa2 = zero + c.sa2;
    const Lanes k = zero + c.k, s = zero + c.s;
    Lanes x1, x2, y1, y2, z1, z2, e1;
    narrow(x1, state.x1);
    narrow(x2, state.x2);
    narrow(y1, state.y1);
    narrow(y2, state.y2);
    narrow(z1, state.z1);
    narrow(z2, state.z2);
    Lanes d1 = y1 - y2;
    double e1Wide[width];
    for (int l = 0; l < width; ++l)
        e1Wide[l] = state.z1[l] - state.z2[l];
    narrow(e1, e1Wide);
    double total[width] = {};
    Lanes sum = zero;
    const auto step = [&](const Lanes& x) [[gnu::always_inline]] {
        const Lanes y = x + sb1 * x1 + sb2 * x2 - sa2 * y2 - sa1 * y1;
        const Lanes d = y - y1;
        const Lanes e = d - d1 - s * z2 + k * e1;
        const Lanes z = z1 + e;
        sum = z * z + sum;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        d1 = d;
        z2 = z1;
        z1 = z;
        e1 = e;
    };
    const auto spill = [&] {
        for (int l = 0; l < width; ++l)
            total[l] += sum[l];
        sum = zero;
    };
    int64_t n = 0;
    // A block of frames of every lane loaded as rows and turned into a vector per frame.
    for (int64_t next = sumFrames; n + width <= frames; n += width) {
        Lanes rows[width];
#pragma GCC unroll 8
        for (int l = 0; l < width; ++l)
            rows[l] = *reinterpret_cast<const Loose*>(in[l] + n);
        transpose(rows);
#pragma GCC unroll 8
        for (int i = 0; i < width; ++i)
            step(rows[i]);
        if (n + width >= next) {
            spill();
            next += sumFrames;
        }
    }
    for (; n < frames; ++n) {
        Lanes x;
        for (int l = 0; l < width; ++l)
            x[l] = in[l][n];
        step(x);
    }
    spill();
    widen(state.x1, x1);
    widen(state.x2, x2);
    widen(state.y1, y1);
    widen(state.y2, y2);
    widen(state.z1, z1);
    widen(state.z2, z2);
    for (int l = 0; l < width; ++l)
        sums[l] = total[l];
}

using Kernel = void (*)(const Coefficients&, LaneStates&, const float* const*, int64_t, double*);

[[gnu::target("avx2,fma")]] void runEight(const Coefficients& c, LaneStates& state,
                                          const float* const* in, int64_t frames, double* sums)
{
    run<Eight, LooseEight>(c, state, in, frames, sums);
}

[[gnu::target("fma")]] void runFourFused(const Coefficients& c, LaneStates& state,
                                         const float* const* in, int64_t frames, double* sums)
{
    run<Four, LooseFour>(c, state, in, frames, sums);
}

void runFour(const Coefficients& c, LaneStates& state, const float* const* in, int64_t frames,
             double* sums)
{
    run<Four, LooseFour>(c, state, in, frames, sums);
}

const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
const Kernel kernel = wide ? runEight : __builtin_cpu_supports("fma") ? runFourFused : runFour;
const int lanes = wide ? 8 : 4;

double finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0;
}

// Lane by lane in double precision, samples that are not finite numbers counting as 0, as the
// kernels above count: for a step whose squares do not come out finite there (such samples,
// or ones so large their squares overflow single precision).
void runChecked(const KWeighting::Stage& shelf, const KWeighting::Stage& highPass,
                LaneStates& state, const float* const* in, int64_t frames, double* sums)
{
    const double sb1 = shelf.b1 / shelf.b0, sb2 = shelf.b2 / shelf.b0;
    for (int l = 0; l < lanes; ++l) {
        double x1 = state.x1[l], x2 = state.x2[l], y1 = state.y1[l], y2 = state.y2[l];
        double z1 = state.z1[l], z2 = state.z2[l];
        double sum = 0;
        for (int64_t n = 0; n < frames; ++n) {
            const double x = finiteOrZero(in[l][n]);
            const double y = x + sb1 * x1 + sb2 * x2 - shelf.a2 * y2 - shelf.a1 * y1;
            const double z = y - 2 * y1 + y2 - highPass.a2 * z2 - highPass.a1 * z1;
            sum += z * z;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            z2 = z1;
            z1 = z;
        }
        state.x1[l] = x1;
        state.x2[l] = x2;
        state.y1[l] = y1;
        state.y2[l] = y2;
        state.z1[l] = z1;
        state.z2[l] = z2;
        sums[l] = sum;
    }
}

void flush(double* values)
{
    for (int l = 0; l < mostLanes; ++l)
        values[l] = std::fabs(values[l]) < negligible ? 0.0 : values[l];
}

// Where a lane reads: a channel, from frame `start` of the call, its output counted from frame
// `counted` on; a lane that only fills the vector is not counted at all.
struct Lane {
    int channel;
    int64_t start;
    int64_t counted;
    bool used;
};

} // namespace

KWeighting::KWeighting(int channels, int sampleRate)
    : m_channels(channels), m_warmFrames((sampleRate + 9) / 10),
      m_states(static_cast<size_t>(std::max(channels, 0)), State{})
{
    const double rate = sampleRate;
    // The high shelf (+4 dB above about 1.7 kHz).
    {
        const double f0 = 1681.974450955533;
        const double gain = 3.999843853973347;
        const double q = 0.7071752369554196;
        const double k = std::tan(std::numbers::pi * f0 / rate);
        const double vh = std::pow(10.0, gain / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        m_shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                   (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                   (1.0 - k / q + k * k) / a0};
    }
    // The RLB high-pass (about 38 Hz); its numerator is 1, -2, 1 at every rate.
    {
        const double f0 = 38.13547087602444;
        const double q = 0.5003270373238773;
        const double k = std::tan(std::numbers::pi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        m_highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
}

void KWeighting::filter(const float* const* samples, int64_t frames, int64_t segmentFrames,
                        int64_t into, double* energies)
{
    if (frames <= 0 || segmentFrames <= 0)
        return;
    const Coefficients coefficients{static_cast<float>(m_shelf.b1 / m_shelf.b0),
                                    static_cast<float>(m_shelf.b2 / m_shelf.b0),
                                    static_cast<float>(m_shelf.a1),
                                    static_cast<float>(m_shelf.a2),
                                    static_cast<float>(-1.0 - m_highPass.a1),
                                    static_cast<float>(1.0 + m_highPass.a1 + m_highPass.a2)};
    const double b0Squared = m_shelf.b0 * m_shelf.b0;
    for (int c = 0; c < m_channels; c += lanes) {
        const int count = std::min(lanes, m_channels - c);
        // The lanes the channels leave free take further stretches of them, each started from
        // rest and warmed before it counts; all of them when the frames are long enough.
        const int stretches = frames >= 2 * m_warmFrames ? lanes / count : 1;
        const int perStretch = stretches > 1 ? count : lanes;
        // All stretches are as long; each one's counted frames start where the one before it
        // ends.
        const int64_t warm = m_warmFrames + (frames + (stretches - 1) * m_warmFrames) % stretches;
        const int64_t length = (frames + (stretches - 1) * warm) / stretches;
        Lane lane[mostLanes];
        LaneStates state{};
        for (int l = 0; l < lanes; ++l) {
            const int k = l % perStretch;
            // Lanes past the last stretch only fill the vector, reading as the first does.
            const bool filler = l / perStretch >= stretches;
            const int stretch = filler ? 0 : l / perStretch;
            const int64_t start = stretch * (length - warm);
            lane[l] = {c + std::min(k, count - 1), start, stretch > 0 ? start + warm : 0,
                       k < count && !filler};
            // Only the first stretch goes on from where the last call ended.
            if (stretch == 0) {
                const State& s = m_states[static_cast<size_t>(lane[l].channel)];
                state.x1[l] = s.x1;
                state.x2[l] = s.x2;
                state.y1[l] = s.y1;
                state.y2[l] = s.y2;
                state.z1[l] = s.z1;
                state.z2[l] = s.z2;
            }
        }
        for (int64_t i = 0; i < length;) {
            // Up to the next segment's start or the end of the warming, in any lane.
            int64_t n = length - i;
            const float* in[mostLanes];
            for (int l = 0; l < lanes; ++l) {
                const int64_t at = lane[l].start + i;
                n = std::min(n, at < lane[l].counted ? lane[l].counted - at
                                                     : segmentFrames - (into + at) % segmentFrames);
                in[l] = samples[lane[l].channel] + at;
            }
            double sums[mostLanes];
            const LaneStates before = state;
            kernel(coefficients, state, in, n, sums);
            // An infinity or a value that is not a number went in, or a square too large for
            // single precision: filter again from where this step began, in double and without
            // them (squares of finite floats stay finite in double).
            if (!std::all_of(sums, sums + lanes, [](double v) { return std::isfinite(v); })) {
                state = before;
                runChecked(m_shelf, m_highPass, state, in, n, sums);
            }
            for (double* values : {state.x1, state.x2, state.y1, state.y2, state.z1, state.z2})
                flush(values);
            for (int l = 0; l < lanes; ++l) {
                const int64_t at = lane[l].start + i;
                if (lane[l].used && at >= lane[l].counted)
                    energies[(into + at) / segmentFrames * m_channels + lane[l].channel] +=
                        sums[l] * b0Squared;
            }
            i += n;
        }
        // The lanes of the last stretch read up to the last frame and hold the states the next
        // call goes on from.
        for (int l = 0; l < lanes; ++l) {
            if (lane[l].used && lane[l].start + length == frames)
                m_states[static_cast<size_t>(lane[l].channel)] = {
                    state.x1[l], state.x2[l], state.y1[l], state.y2[l], state.z1[l], state.z2[l]};
        }
    }
}
