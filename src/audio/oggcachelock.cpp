#include "oggcachelock.h"

#include "oggdecodecache.h"

#include <QFile>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace {

// Past byte 0 and within off_t; two names on one byte only wait for each other.
off_t byteOfName(uint64_t nameHash)
{
    return static_cast<off_t>(1 + (nameHash >> 2));
}

} // namespace

OggCacheLock OggCacheLock::folder(const QString& directory, Mode mode)
{
    return OggCacheLock(directory, mode == Mode::Shared ? F_RDLCK : F_WRLCK, 0, true);
}

OggCacheLock OggCacheLock::name(const QString& directory, uint64_t nameHash)
{
    return OggCacheLock(directory, F_WRLCK, byteOfName(nameHash), true);
}

OggCacheLock OggCacheLock::tryName(const QString& directory, uint64_t nameHash)
{
    return OggCacheLock(directory, F_WRLCK, byteOfName(nameHash), false);
}

OggCacheLock::OggCacheLock(const QString& directory, short type, off_t byte, bool wait)
    : m_fd(::open(QFile::encodeName(directory + QStringLiteral("/.lock")).constData(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644))
{
    if (!m_fd)
        return;
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    // l_pid stays 0, as open file description locks require.
    while (fcntl(m_fd.get(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
        const int error = errno;
        if (!wait && (error == EAGAIN || error == EACCES))
            return;
        // A file system without locks (NFS without lockd: ENOLCK) still gets its cache; the
        // decodes in flight keep one process from decoding a file twice.
        if (error != EINTR) {
            qCWarning(lcOggVorbis) << "cache folder cannot be locked:" << strerror(error);
            return;
        }
    }
    m_held = true;
}
