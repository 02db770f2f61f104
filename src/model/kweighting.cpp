#include "kweighting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Two or four lanes of a vector: channels, or one channel in two stretches.
using Two = double __attribute__((vector_size(16)));
using Four = double __attribute__((vector_size(32)));
constexpr int mostLanes = 4;

// Filter states this small are flushed to 0: a decaying state would otherwise end in
// subnormal numbers, which cost a hundred times more per operation, or in a cycle among them.
constexpr double negligible = 1e-20;

// The states of the lanes, one array per value.
struct LaneStates {
    double x1[mostLanes], x2[mostLanes], y1[mostLanes], y2[mostLanes], z1[mostLanes], z2[mostLanes];
};

float finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// By reference: a vector of four passed by value would take another calling convention
// without AVX.
template <typename Lanes>
[[gnu::always_inline]] inline void load(Lanes& lanes, const double* values)
{
    std::memcpy(&lanes, values, sizeof lanes);
}

template <typename Lanes>
[[gnu::always_inline]] inline void store(double* values, const Lanes& lanes)
{
    std::memcpy(values, &lanes, sizeof lanes);
}

// Frame n of each lane, built in registers: element by element through memory, the vector's
// load would wait for the stores of its parts.
template <bool sanitize>
[[gnu::always_inline]] inline void gather(Two& x, const float* const* samples, int64_t n)
{
    using Floats = float __attribute__((vector_size(8)));
    Floats f{samples[0][n], samples[1][n]};
    if constexpr (sanitize)
        f = Floats{finiteOrZero(f[0]), finiteOrZero(f[1])};
    x = __builtin_convertvector(f, Two);
}

template <bool sanitize>
[[gnu::always_inline]] inline void gather(Four& x, const float* const* samples, int64_t n)
{
    using Floats = float __attribute__((vector_size(16)));
    Floats f{samples[0][n], samples[1][n], samples[2][n], samples[3][n]};
    if constexpr (sanitize)
        f = Floats{finiteOrZero(f[0]), finiteOrZero(f[1]), finiteOrZero(f[2]), finiteOrZero(f[3])};
    x = __builtin_convertvector(f, Four);
}

// Both stages over frames [0, frames) of the lanes' samples (lane l's at in[l]); sets sums[l]
// to the sum of the squares of lane l's output. Each output is written last minus a1 times
// the one before, so that with multiply-adds (this file is built to contract them) that one
// operation is all a frame waits for from the one before.
template <typename Lanes, bool sanitize>
[[gnu::always_inline]] inline void run(const KWeighting::Stage& shelf,
                                       const KWeighting::Stage& highPass, LaneStates& state,
                                       const float* const* in, int64_t frames, double* sums)
{
    constexpr int width = sizeof(Lanes) / sizeof(double);
    const Lanes zero{};
    // The shelf's output over b0, which saves a multiplication a frame; the energies take b0
    // squared back at the end.
    const Lanes sb1 = zero + shelf.b1 / shelf.b0, sb2 = zero + shelf.b2 / shelf.b0;
    const Lanes sa1 = zero + shelf.a1, sa2 = zero + shelf.a2;
    const Lanes ha1 = zero + highPass.a1, ha2 = zero + highPass.a2;
    const float* samples[width];
    for (int l = 0; l < width; ++l)
        samples[l] = in[l];
    Lanes x1, x2, y1, y2, z1, z2;
    load(x1, state.x1);
    load(x2, state.x2);
    load(y1, state.y1);
    load(y2, state.y2);
    load(z1, state.z1);
    load(z2, state.z2);
    Lanes d1 = y1 - y2;
    Lanes sum = zero;
    for (int64_t n = 0; n < frames; ++n) {
        Lanes x;
        gather<sanitize>(x, samples, n);
        const Lanes y = x + sb1 * x1 + sb2 * x2 - sa2 * y2 - sa1 * y1;
        // The high-pass's numerator 1, -2, 1 as the difference of successive differences:
        // additions, which run beside the multiply-adds.
        const Lanes d = y - y1;
        const Lanes z = d - d1 - ha2 * z2 - ha1 * z1;
        sum = z * z + sum;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        d1 = d;
        z2 = z1;
        z1 = z;
    }
    store(state.x1, x1);
    store(state.x2, x2);
    store(state.y1, y1);
    store(state.y2, y2);
    store(state.z1, z1);
    store(state.z2, z2);
    store(sums, sum * (shelf.b0 * shelf.b0));
}

using Kernel = void (*)(const KWeighting::Stage&, const KWeighting::Stage&, LaneStates&,
                        const float* const*, int64_t, double*, bool);

// The kernel of a vector width; its entry points below differ only in the instructions they
// are built for.
template <typename Lanes>
[[gnu::always_inline]] inline void
runLanes(const KWeighting::Stage& shelf, const KWeighting::Stage& highPass, LaneStates& state,
         const float* const* in, int64_t frames, double* sums, bool sanitize)
{
    if (sanitize)
        run<Lanes, true>(shelf, highPass, state, in, frames, sums);
    else
        run<Lanes, false>(shelf, highPass, state, in, frames, sums);
}

[[gnu::target("avx2,fma")]] void runFour(const KWeighting::Stage& shelf,
                                         const KWeighting::Stage& highPass, LaneStates& state,
                                         const float* const* in, int64_t frames, double* sums,
                                         bool sanitize)
{
    runLanes<Four>(shelf, highPass, state, in, frames, sums, sanitize);
}

[[gnu::target("fma")]] void runTwoFused(const KWeighting::Stage& shelf,
                                        const KWeighting::Stage& highPass, LaneStates& state,
                                        const float* const* in, int64_t frames, double* sums,
                                        bool sanitize)
{
    runLanes<Two>(shelf, highPass, state, in, frames, sums, sanitize);
}

void runTwo(const KWeighting::Stage& shelf, const KWeighting::Stage& highPass, LaneStates& state,
            const float* const* in, int64_t frames, double* sums, bool sanitize)
{
    runLanes<Two>(shelf, highPass, state, in, frames, sums, sanitize);
}

const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
const Kernel kernel = wide ? runFour : __builtin_cpu_supports("fma") ? runTwoFused : runTwo;
const int lanes = wide ? 4 : 2;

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
    for (int c = 0; c < m_channels; c += lanes) {
        const int count = std::min(lanes, m_channels - c);
        // Spare lanes take a second stretch when that saves more than its warming costs.
        const bool split = count * 2 <= lanes && frames >= 2 * m_warmFrames;
        const int perStretch = split ? lanes / 2 : lanes;
        // Both stretches are as long; the second one's counted frames start where the first
        // one's end.
        const int64_t warm = m_warmFrames + ((frames + m_warmFrames) & 1);
        const int64_t length = split ? (frames + warm) / 2 : frames;
        Lane lane[mostLanes];
        LaneStates state{};
        for (int l = 0; l < lanes; ++l) {
            const int k = l % perStretch;
            const bool second = l >= perStretch;
            lane[l] = {c + std::min(k, count - 1), second ? frames - length : 0,
                       second ? length : 0, k < count};
            // The second stretch starts from rest.
            if (!second) {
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
            kernel(m_shelf, m_highPass, state, in, n, sums, false);
            // An infinity or a value that is not a number went in (squares of finite floats
            // stay finite in double): filter again from where this step began, without them.
            if (!std::all_of(sums, sums + lanes, [](double v) { return std::isfinite(v); })) {
                state = before;
                kernel(m_shelf, m_highPass, state, in, n, sums, true);
            }
            for (double* values : {state.x1, state.x2, state.y1, state.y2, state.z1, state.z2})
                flush(values);
            for (int l = 0; l < lanes; ++l) {
                const int64_t at = lane[l].start + i;
                if (lane[l].used && at >= lane[l].counted)
                    energies[(into + at) / segmentFrames * m_channels + lane[l].channel] += sums[l];
            }
            i += n;
        }
        // The lanes that read up to the last frame hold the states the next call goes on from.
        for (int l = lanes - perStretch; l < lanes; ++l) {
            if (lane[l].used)
                m_states[static_cast<size_t>(lane[l].channel)] = {
                    state.x1[l], state.x2[l], state.y1[l], state.y2[l], state.z1[l], state.z2[l]};
        }
    }
}
