#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Planar 32-bit float frames: one array per channel, a fixed capacity and a filled length.
class AudioBuffer {
public:
    AudioBuffer(int channelCount, int64_t frameCapacity);

    int channelCount() const { return static_cast<int>(m_channels.size()); }
    int64_t frameCapacity() const { return m_capacity; }
    int64_t frameLength() const { return m_frameLength; }
    void setFrameLength(int64_t frames) { m_frameLength = frames; }

    float* channel(int index) { return m_channels[static_cast<size_t>(index)].data(); }
    const float* channel(int index) const { return m_channels[static_cast<size_t>(index)].data(); }

private:
    std::vector<std::vector<float>> m_channels;
    int64_t m_capacity;
    int64_t m_frameLength = 0;
};
