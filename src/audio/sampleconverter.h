#pragma once

#include "ffmpegptr.h"

#include <cstdint>
#include <vector>

// Decoded frames as float planes of one layout at one rate, the stream's own where it starts.
// A frame that comes with other channels or at another rate (a concatenation of files, a
// chained Ogg stream) is remixed and resampled to them: a mono stretch of a stereo stream is
// heard on every channel, as a mono file is, and the whole stream plays at its first rate.
// Samples that are not finite numbers come out as 0. One thread at a time.
class SampleConverter {
public:
    SampleConverter(int channels, int rate);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Converts frame (whose samples may be changed in place) into channel(); false when no
    // conversion can be set up for it (a rate or channel count beyond what a file may state).
    bool convert(AVFrame* frame);
    // The frames a resampler still holds at the end of the stream into channel(); false when
    // it holds none.
    bool drain();
    // Forgets what a resampler holds: after a seek, its filter must not blend the old place
    // into the new one.
    void reset();

    // True while a resampler's filter may hold frames that come before the next frame's.
    bool resampling() const { return m_resampler && m_inputRate != m_rate; }

    // Frames the last convert() or drain() made.
    int64_t frames() const { return m_frames; }
    const float* channel(int c) const { return m_planes[static_cast<size_t>(c)].data(); }

    // Zeroes the samples of a float or double frame that are not finite numbers, in place (the
    // frame is made writable first); false when it cannot be made writable.
    static bool zeroNonFinite(AVFrame* frame);

private:
    bool configuredFor(const AVFrame* frame) const;
    bool configure(const AVFrame* frame);
    // Runs the resampler on frames input frames (none drains it) into the planes from offset.
    int64_t run(const uint8_t** input, int frames, int64_t offset);

    const int m_channels;
    const int m_rate;
    SwrContextPtr m_resampler;
    // What the resampler was set up for.
    int m_inputFormat = -1;
    int m_inputRate = 0;
    AVChannelLayout m_inputLayout{};
    std::vector<std::vector<float>> m_planes;
    std::vector<uint8_t*> m_out;
    int64_t m_frames = 0;
};
