#include "kweighting.h"

#include <cmath>
#include <numbers>

namespace {

// Two channels' samples, one in each lane.
using Lanes = double __attribute__((vector_size(16)));

// Filter states this small are flushed to 0: a decaying state would otherwise end in
// subnormal numbers, which cost a hundred times more per operation, or in a cycle among them.
constexpr double negligible = 1e-20;

struct Lanewise {
    Lanes b0, b1, b2, a1, a2;
    explicit Lanewise(const KWeighting::Stage& s)
        : b0{s.b0, s.b0}, b1{s.b1, s.b1}, b2{s.b2, s.b2}, a1{s.a1, s.a1}, a2{s.a2, s.a2}
    {}
};

Lanes load(const double (&values)[2])
{
    return Lanes{values[0], values[1]};
}

void store(double (&values)[2], Lanes lanes)
{
    values[0] = lanes[0];
    values[1] = lanes[1];
}

float finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// Both stages over frames [0, frames) of left and right; returns the sums of the squares of
// the output. Each output is written last minus a1 times the one before, so that with
// multiply-adds (this file is built to contract them) that one operation is all a frame waits
// for from the one before.
template <bool sanitize>
[[gnu::always_inline]] inline Lanes
run(const KWeighting::Stage& shelfStage, const KWeighting::Stage& highPassStage,
    KWeighting::PairState& state, const float* left, const float* right, int64_t frames)
{
    const Lanewise shelf(shelfStage);
    const Lanewise highPass(highPassStage);
    Lanes x1 = load(state.x1), x2 = load(state.x2);
    Lanes y1 = load(state.y1), y2 = load(state.y2), d1 = y1 - y2;
    Lanes z1 = load(state.z1), z2 = load(state.z2);
    Lanes sum = {0, 0};
    for (int64_t n = 0; n < frames; ++n) {
        Lanes x;
        if constexpr (sanitize)
            x = Lanes{finiteOrZero(left[n]), finiteOrZero(right[n])};
        else
            x = Lanes{left[n], right[n]};
        const Lanes y =
            shelf.b0 * x + shelf.b1 * x1 + shelf.b2 * x2 - shelf.a2 * y2 - shelf.a1 * y1;
        // The high-pass's numerator 1, -2, 1 as the difference of successive differences:
        // additions, which run beside the multiply-adds.
        const Lanes d = y - y1;
        const Lanes z = d - d1 - highPass.a2 * z2 - highPass.a1 * z1;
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
    return sum;
}

[[gnu::target("fma")]] Lanes runFused(const KWeighting::Stage& shelf,
                                      const KWeighting::Stage& highPass,
                                      KWeighting::PairState& state, const float* left,
                                      const float* right, int64_t frames)
{
    return run<false>(shelf, highPass, state, left, right, frames);
}

Lanes runPlain(const KWeighting::Stage& shelf, const KWeighting::Stage& highPass,
               KWeighting::PairState& state, const float* left, const float* right, int64_t frames)
{
    return run<false>(shelf, highPass, state, left, right, frames);
}

const bool fused = __builtin_cpu_supports("fma");

void flush(double (&values)[2])
{
    for (double& v : values)
        v = std::fabs(v) < negligible ? 0.0 : v;
}

} // namespace

KWeighting::KWeighting(int channels, int sampleRate)
    : m_channels(channels), m_pairs(static_cast<size_t>((channels + 1) / 2), PairState{})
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

void KWeighting::filter(const float* const* samples, int64_t frames, double* energies)
{
    if (frames <= 0)
        return;
    for (int c = 0; c < m_channels; c += 2) {
        PairState& state = m_pairs[static_cast<size_t>(c / 2)];
        const bool pair = c + 1 < m_channels;
        // A last channel of its own fills both lanes; the second one's result is not used.
        const float* left = samples[c];
        const float* right = pair ? samples[c + 1] : left;
        const PairState before = state;
        Lanes sum = fused ? runFused(m_shelf, m_highPass, state, left, right, frames)
                          : runPlain(m_shelf, m_highPass, state, left, right, frames);
        // An infinity or a value that is not a number went in (squares of finite floats stay
        // finite in double): filter again from where this stretch began, without them.
        if (!std::isfinite(sum[0]) || !std::isfinite(sum[1])) {
            state = before;
            sum = run<true>(m_shelf, m_highPass, state, left, right, frames);
        }
        for (auto* values : {&state.x1, &state.x2, &state.y1, &state.y2, &state.z1, &state.z2})
            flush(*values);
        energies[c] += sum[0];
        if (pair)
            energies[c + 1] += sum[1];
    }
}
