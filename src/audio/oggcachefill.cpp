/*
 * Passes the progress of one writing thread to its readers through a byte count, a written flag
 * and a final outcome, all under one mutex. The writer calls started(), then wrote() as the file
 * grows, written() when the data is complete, and ended() last. Each change after started() wakes
 * the waiters, which check their own condition again.
 */
#include "oggcachefill.h"

void OggCacheFill::started(UniqueFd readable, int64_t statedFrames, int64_t headerBytes,
                           int frameBytes)
{
    std::lock_guard guard(m_mutex);
    m_readable = std::move(readable);
    m_statedFrames = statedFrames;
    m_headerBytes = headerBytes;
    m_frameBytes = frameBytes;
    // Starts at the header's length, so readers are let in only once frames follow it.
    m_bytes = headerBytes;
}

void OggCacheFill::wrote(int64_t bytes)
{
    {
        std::lock_guard guard(m_mutex);
        m_bytes = bytes;
    }
    m_changed.notify_all();
}

void OggCacheFill::written(int64_t size)
{
    {
        std::lock_guard guard(m_mutex);
        m_bytes = size;
        m_written = true;
    }
    m_changed.notify_all();
}

void OggCacheFill::ended(Result<QString> outcome)
{
    {
        std::lock_guard guard(m_mutex);
        m_outcome = std::move(outcome);
    }
    m_changed.notify_all();
}

OggCacheFill::Wait OggCacheFill::waitUntilReadable(std::stop_token stop, Deadline deadline)
{
    std::unique_lock guard(m_mutex);
    m_changed.wait_until(guard, stop, deadline, [&] {
        return m_outcome || m_written || (m_readable && m_bytes > m_headerBytes);
    });
    // A fill that has ended is read under its final name, or not at all.
    if (m_outcome)
        return Wait::Ended;
    // The wait may also have returned on the deadline or a stop, so the condition is checked
    // again.
    return m_readable && (m_written || m_bytes > m_headerBytes) ? Wait::Readable : Wait::GaveUp;
}

Result<QString> OggCacheFill::outcome(std::stop_token stop)
{
    std::unique_lock guard(m_mutex);
    // The wait returns the condition's value, so an outcome already there is returned even if stop
    // was requested.
    if (!m_changed.wait(guard, stop, [&] { return m_outcome.has_value(); }))
        return Result<QString>::failure(AudioError::Write, QStringLiteral("no longer wanted"));
    return *m_outcome;
}

bool OggCacheFill::hasEnded() const
{
    std::lock_guard guard(m_mutex);
    return m_outcome.has_value();
}

bool OggCacheFill::waitUntilEnded(Deadline deadline)
{
    std::unique_lock guard(m_mutex);
    return m_changed.wait_until(guard, deadline, [&] { return m_outcome.has_value(); });
}

int64_t OggCacheFill::waitForBytes(int64_t bytes)
{
    std::unique_lock guard(m_mutex);
    m_changed.wait(guard, [&] { return m_bytes >= bytes || m_written || m_outcome; });
    // After written() a failed outcome no longer matters here: the size is returned, which may be
    // less than was asked for.
    if (!m_written && m_outcome)
        return -1;
    return m_bytes;
}

int64_t OggCacheFill::framesWritten() const
{
    std::lock_guard guard(m_mutex);
    if (m_written || m_outcome || m_frameBytes <= 0)
        return -1;
    // With a header of 100 bytes and frames of 8, 900 bytes are 100 frames; a partial frame is not
    // counted.
    return (m_bytes - m_headerBytes) / m_frameBytes;
}

int64_t OggCacheFill::finalSize() const
{
    std::lock_guard guard(m_mutex);
    return m_written ? m_bytes : -1;
}

int64_t OggCacheFill::statedFrames() const
{
    std::lock_guard guard(m_mutex);
    return m_statedFrames;
}
