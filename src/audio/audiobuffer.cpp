/*
 * Allocates one zero-filled array per channel up front; a negative channel count or capacity
 * becomes 0.
 */
#include "audiobuffer.h"

AudioBuffer::AudioBuffer(int channelCount, int64_t frameCapacity)
    : m_channels(static_cast<size_t>(channelCount > 0 ? channelCount : 0),
                 std::vector<float>(static_cast<size_t>(frameCapacity > 0 ? frameCapacity : 0))),
      m_capacity(frameCapacity > 0 ? frameCapacity : 0)
{}
