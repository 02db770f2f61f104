#pragma once

#include <cstdint>
#include <memory>

// The latest frames handed to an output, by their index in its stream, so that what the output
// holds ahead of the ear can be rewritten. Used by one thread at a time. The memory is not
// touched until frames arrive.
class FrameHistory {
public:
    FrameHistory() = default;
    FrameHistory(int64_t capacityFrames, int channels);

    // Index of the oldest frame kept, and one past the newest.
    int64_t begin() const { return m_end - m_held; }
    int64_t end() const { return m_end; }

    // Appends at end().
    void append(const float* data, int64_t frames);
    // Forgets the frames from `index` on: they are about to be written again.
    void truncate(int64_t index);
    // Copies frames [from, from + count), all within begin() ... end().
    void copy(int64_t from, int64_t count, float* out) const;

private:
    int64_t m_capacity = 0;
    int m_channels = 0;
    std::unique_ptr<float[]> m_frames;
    int64_t m_end = 0;
    int64_t m_held = 0;
};
