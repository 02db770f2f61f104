// Finds the dropouts in a recording of tone files played one after another: runs of silence
// longer than MIN_MS between sound of the same tone. Consecutive files carry different tones
// (440 and 660 Hz), so a silence with one tone before and the other after is the change to the
// next file, not a dropout; silence before the first and after the last sound is left out.
// Prints the count, total and longest dropout, and the changes of file it saw.
//
//   silent_runs RECORDING.wav [MIN_MS]

#include "sndfileptr.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

// Power of frequency in samples [from, to) of the first channel (Goertzel).
double power(const std::vector<float>& mono, int64_t from, int64_t to, double frequency,
             double rate)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, mono.size()); ++i) {
        const double s0 = mono[static_cast<size_t>(i)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// 0 for the low tone, 1 for the high one.
int toneOf(const std::vector<float>& mono, int64_t from, int64_t to, double rate)
{
    return power(mono, from, to, 440, rate) > power(mono, from, to, 660, rate) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: silent_runs RECORDING.wav [MIN_MS]\n");
        return 2;
    }
    const double minMs = argc > 2 ? std::atof(argv[2]) : 5.0;
    SF_INFO info{};
    const SndfilePtr file(sf_open(argv[1], SFM_READ, &info));
    if (!file || info.channels < 1) {
        std::fprintf(stderr, "silent_runs: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file.get(), frames.data(), info.frames);
    std::vector<float> mono(static_cast<size_t>(got));
    std::vector<bool> silent(static_cast<size_t>(got));
    constexpr float threshold = 1.0f / 2048; // -66 dBFS: a tone's zero crossings pass in µs
    for (sf_count_t i = 0; i < got; ++i) {
        float loudest = 0;
        for (int c = 0; c < info.channels; ++c)
            loudest =
                std::max(loudest, std::fabs(frames[static_cast<size_t>(i * info.channels + c)]));
        mono[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * info.channels)];
        silent[static_cast<size_t>(i)] = loudest < threshold;
    }
    const double rate = info.samplerate;
    const auto minFrames = static_cast<int64_t>(minMs * rate / 1000);
    const auto window = static_cast<int64_t>(0.010 * rate);
    int64_t first = 0, last = got;
    while (first < got && silent[static_cast<size_t>(first)])
        ++first;
    while (last > first && silent[static_cast<size_t>(last - 1)])
        --last;
    int dropouts = 0, changes = 0;
    double totalMs = 0, longestMs = 0;
    for (int64_t i = first; i < last;) {
        if (!silent[static_cast<size_t>(i)]) {
            ++i;
            continue;
        }
        int64_t end = i;
        while (end < last && silent[static_cast<size_t>(end)])
            ++end;
        const int64_t length = end - i;
        if (length <= minFrames) {
            // A zero crossing, or a gap too short to count.
        } else if (toneOf(mono, i - window, i, rate) != toneOf(mono, end, end + window, rate)) {
            ++changes;
        } else {
            const double ms = 1000.0 * static_cast<double>(length) / rate;
            ++dropouts;
            totalMs += ms;
            longestMs = std::max(longestMs, ms);
            std::printf("  dropout at %.3f s: %.1f ms\n", static_cast<double>(i) / rate, ms);
        }
        i = end;
    }
    // A change of file without any silence shows only as a change of tone.
    int toneChanges = 0;
    for (int64_t at = first + window; at + 2 * window < last; at += window) {
        if (!silent[static_cast<size_t>(at)] &&
            toneOf(mono, at - window, at, rate) != toneOf(mono, at, at + window, rate))
            ++toneChanges, at += 5 * window;
    }
    std::printf("sound %.2f s, dropouts over %.0f ms: %d, total %.1f ms, longest %.1f ms; "
                "silent file changes %d, tone changes %d\n",
                static_cast<double>(last - first) / rate, minMs, dropouts, totalMs, longestMs,
                changes, toneChanges);
    return 0;
}
