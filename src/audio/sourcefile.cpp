/*
 * Opens a regular file once and serves reads at offsets the caller names. Because pread leaves the
 * descriptor's own position alone, readers sharing one object cannot move each other's place.
 */
#include "sourcefile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::shared_ptr<const SourceFile> SourceFile::open(const QString& path)
{
    RegularFile::Opened opened = RegularFile::open(path);
    if (!opened.fd)
        return nullptr;
    return std::make_shared<const SourceFile>(path, std::move(opened));
}

SourceFile::SourceFile(QString path, RegularFile::Opened opened)
    : m_path(std::move(path)), m_fd(std::move(opened.fd)), m_size(opened.size)
{}

int64_t SourceFile::read(void* into, int64_t bytes, int64_t offset) const
{
    if (offset < 0 || bytes < 0)
        return -1;
    // With a size of 100, 50 bytes from 80 become 20, and from 150 become 0.
    const int64_t wanted = std::min(bytes, m_size - std::min(offset, m_size));
    if (wanted == 0)
        return 0;
    for (;;) {
        const ssize_t got = ::pread(m_fd.get(), into, static_cast<size_t>(wanted), offset);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}
