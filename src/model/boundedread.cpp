/*
 * Reads into a buffer sized once, from the limit and the size found at opening. A failed open or
 * read gives no value, while a skipped file gives its size with empty bytes, so callers can tell
 * the two apart.
 */
#include "boundedread.h"

#include "regularfile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::optional<BoundedRead> readAtMost(const QString& path, qint64 limit, Larger larger)
{
    const RegularFile::Opened opened = RegularFile::open(path);
    if (!opened.fd)
        return std::nullopt;
    BoundedRead read;
    read.size = static_cast<qint64>(opened.size);
    if (read.size > limit && larger == Larger::Skip)
        return read;
    // The size stated when it was opened; a file that grows meanwhile is cut at the limit.
    read.bytes.resize(std::min(limit, std::max<qint64>(read.size, 0)));
    qsizetype filled = 0;
    // One read may return fewer bytes than asked for.
    while (filled < read.bytes.size()) {
        const ssize_t got = ::read(opened.fd.get(), read.bytes.data() + filled,
                                   static_cast<size_t>(read.bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    // Drops the unfilled tail when the file ended early.
    read.bytes.truncate(filled);
    return read;
}
