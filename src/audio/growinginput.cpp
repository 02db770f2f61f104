/*
 * Serves a demuxer's read and seek callbacks from a file that may still be growing. Both share
 * m_position: seek only moves it, and the next read waits there for the writer.
 */
#include "growinginput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

GrowingInput::GrowingInput(std::shared_ptr<GrowingFile> file) : m_file(std::move(file)) {}

int GrowingInput::read(uint8_t* buffer, int size)
{
    // One byte past the position is enough, as a short read is allowed: at position 4096 with 5000
    // bytes written, a request for 32768 returns 904.
    const int64_t available = m_file->waitForBytes(m_position + 1);
    if (available < 0) {
        m_writerFailed = true;
        return AVERROR(EIO);
    }
    if (available <= m_position)
        return AVERROR_EOF;
    const auto wanted = static_cast<size_t>(std::min<int64_t>(size, available - m_position));
    for (;;) {
        const ssize_t got = pread(m_file->descriptor(), buffer, wanted, m_position);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 ? AVERROR_EOF : AVERROR(errno);
        m_position += got;
        return static_cast<int>(got);
    }
}

int64_t GrowingInput::seek(int64_t offset, int whence)
{
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        // Known only once the writer has finished; the CAF header says "to the end".
        const int64_t size = m_file->finalSize();
        // Refuses instead of waiting, so a demuxer asking for the size does not block until the
        // writer ends.
        if (size < 0)
            return AVERROR(ENOSYS);
        if (whence == AVSEEK_SIZE)
            return size;
        offset += size;
    } else if (whence == SEEK_CUR) {
        offset += m_position;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    m_position = offset;
    return offset;
}
