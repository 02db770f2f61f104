/*
 * Gives FFmpeg sequential reads and seeks over a shared file by keeping a private position, which
 * a successful read advances and a seek replaces. Failures leave it unchanged.
 */
#include "sourceinput.h"

#include <cerrno>
#include <cstdio>

SourceInput::SourceInput(std::shared_ptr<const SourceFile> file) : m_file(std::move(file)) {}

int SourceInput::read(uint8_t* buffer, int size)
{
    const int64_t got = m_file->read(buffer, size, m_position);
    if (got < 0)
        return AVERROR(errno);
    // FFmpeg expects the end as this code, not as 0.
    if (got == 0)
        return AVERROR_EOF;
    m_position += got;
    return static_cast<int>(got);
}

int64_t SourceInput::seek(int64_t offset, int whence)
{
    switch (whence) {
    case AVSEEK_SIZE:
        return m_file->size();
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += m_position;
        break;
    case SEEK_END:
        offset += m_file->size();
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    // May lie past the end; the next read then reports end of file.
    m_position = offset;
    return offset;
}
