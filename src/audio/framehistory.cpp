/*
 * Keeps the newest frames in a ring where stream index i lies in slot i % m_capacity. The held
 * range ends at m_end and reaches back m_held frames; truncating moves the end back, so the next
 * append overwrites what was dropped.
 */
#include "framehistory.h"

#include <algorithm>
#include <cstring>

FrameHistory::FrameHistory(int64_t capacityFrames, int channels)
    : m_capacity(std::max<int64_t>(capacityFrames, 1)), m_channels(channels),
      m_frames(std::make_unique_for_overwrite<float[]>(static_cast<size_t>(m_capacity * channels)))
{}

void FrameHistory::append(const float* data, int64_t frames)
{
    // Only the newest capacity frames can be kept.
    if (frames > m_capacity) {
        // With a capacity of 100, an append of 250 skips 150 frames but still moves the end by
        // 250, so indexes stay those of the stream.
        data += (frames - m_capacity) * m_channels;
        m_end += frames - m_capacity;
        m_held = 0;
        frames = m_capacity;
    }
    for (int64_t done = 0; done < frames;) {
        const int64_t slot = (m_end + done) % m_capacity;
        // A run stops at the ring's edge: at capacity 100, 30 frames from index 90 go as 10 into
        // slot 90 and 20 into slot 0.
        const int64_t n = std::min(frames - done, m_capacity - slot);
        std::memcpy(m_frames.get() + slot * m_channels, data + done * m_channels,
                    static_cast<size_t>(n * m_channels) * sizeof(float));
        done += n;
    }
    m_end += frames;
    m_held = std::min(m_held + frames, m_capacity);
}

void FrameHistory::truncate(int64_t index)
{
    // An index before begin() empties the history and leaves the end at the old begin(); one past
    // the end changes nothing.
    index = std::clamp(index, begin(), m_end);
    m_held -= m_end - index;
    m_end = index;
}

void FrameHistory::copy(int64_t from, int64_t count, float* out) const
{
    for (int64_t done = 0; done < count;) {
        const int64_t slot = (from + done) % m_capacity;
        const int64_t n = std::min(count - done, m_capacity - slot);
        std::memcpy(out + done * m_channels, m_frames.get() + slot * m_channels,
                    static_cast<size_t>(n * m_channels) * sizeof(float));
        done += n;
    }
}
