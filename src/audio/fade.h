#pragma once

#include <cstdint>
#include <vector>

// Equal-power fades of a fixed length at one rate: a fade-in rises as a quarter sine and a
// fade-out falls as a quarter cosine, so that at each frame the powers of the two add up to 1.
// Frames count from the start of the fade; past its end a fade-in holds 1 and a fade-out 0.
// Immutable after construction: any thread, no allocation after it.
class Fade {
public:
    static constexpr double seconds = 0.005;

    explicit Fade(int sampleRate);

    int64_t frames() const { return static_cast<int64_t>(m_rise.size()); }
    float in(int64_t frame) const;
    float out(int64_t frame) const;
    // The share of a crossfade's new sound at frame; the old one has 1 minus it. The two add up
    // to 1, as two takes of the same music do not: in phase, they neither rise nor dip.
    float cross(int64_t frame) const;

    // Multiply count interleaved frames, the first of which is frame `at` of the fade.
    void fadeIn(float* data, int64_t count, int channels, int64_t at) const;
    void fadeOut(float* data, int64_t count, int channels, int64_t at) const;

private:
    std::vector<float> m_rise;
};
