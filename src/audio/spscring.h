#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

// Lock-free ring of floats for exactly one producer thread and one consumer thread.
// clear() only while neither runs.
class SpscRing {
public:
    explicit SpscRing(size_t minimumCapacity)
        : m_buffer(std::bit_ceil(std::max<size_t>(minimumCapacity, 2))), m_mask(m_buffer.size() - 1)
    {}

    size_t capacity() const { return m_buffer.size(); }
    size_t readable() const
    {
        return m_writeIndex.load(std::memory_order_acquire) -
               m_readIndex.load(std::memory_order_acquire);
    }
    size_t writable() const { return capacity() - readable(); }

    // Producer only. Returns how many floats were taken.
    size_t push(const float* data, size_t count)
    {
        const size_t write = m_writeIndex.load(std::memory_order_relaxed);
        const size_t read = m_readIndex.load(std::memory_order_acquire);
        count = std::min(count, capacity() - (write - read));
        copyIn(write, data, count);
        m_writeIndex.store(write + count, std::memory_order_release);
        return count;
    }

    // Consumer only. Returns how many floats were delivered.
    size_t pop(float* data, size_t count)
    {
        const size_t read = m_readIndex.load(std::memory_order_relaxed);
        const size_t write = m_writeIndex.load(std::memory_order_acquire);
        count = std::min(count, write - read);
        copyOut(read, data, count);
        m_readIndex.store(read + count, std::memory_order_release);
        return count;
    }

    void clear()
    {
        m_readIndex.store(0, std::memory_order_relaxed);
        m_writeIndex.store(0, std::memory_order_release);
    }

private:
    void copyIn(size_t index, const float* data, size_t count)
    {
        const size_t start = index & m_mask;
        const size_t first = std::min(count, capacity() - start);
        std::memcpy(m_buffer.data() + start, data, first * sizeof(float));
        std::memcpy(m_buffer.data(), data + first, (count - first) * sizeof(float));
    }
    void copyOut(size_t index, float* data, size_t count) const
    {
        const size_t start = index & m_mask;
        const size_t first = std::min(count, capacity() - start);
        std::memcpy(data, m_buffer.data() + start, first * sizeof(float));
        std::memcpy(data + first, m_buffer.data(), (count - first) * sizeof(float));
    }

    std::vector<float> m_buffer;
    const size_t m_mask;
    std::atomic<size_t> m_readIndex{0};  // consumer writes
    std::atomic<size_t> m_writeIndex{0}; // producer writes
};
