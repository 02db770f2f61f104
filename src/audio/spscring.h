#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

// Lock-free ring of floats for exactly one producer thread and one consumer thread.
// clear() only while neither runs.
class SpscRing {
public:
    // The memory is not touched here: a ring that never fills costs only what it holds.
    explicit SpscRing(size_t minimumCapacity)
        : m_capacity(std::bit_ceil(std::max<size_t>(minimumCapacity, 2))),
          m_buffer(std::make_unique_for_overwrite<float[]>(m_capacity)), m_mask(m_capacity - 1)
    {}

    size_t capacity() const { return m_capacity; }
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
        std::memcpy(m_buffer.get() + start, data, first * sizeof(float));
        std::memcpy(m_buffer.get(), data + first, (count - first) * sizeof(float));
    }
    void copyOut(size_t index, float* data, size_t count) const
    {
        const size_t start = index & m_mask;
        const size_t first = std::min(count, capacity() - start);
        std::memcpy(data, m_buffer.get() + start, first * sizeof(float));
        std::memcpy(data + first, m_buffer.get(), (count - first) * sizeof(float));
    }

    const size_t m_capacity;
    const std::unique_ptr<float[]> m_buffer;
    const size_t m_mask;
    std::atomic<size_t> m_readIndex{0};  // consumer writes
    std::atomic<size_t> m_writeIndex{0}; // producer writes
};
