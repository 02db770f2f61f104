#include "oggcachelock.h"

#include "oggvorbislog.h"

#include <QFile>

#include <fcntl.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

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

OggCacheLock OggCacheLock::name(const QString& directory, uint64_t nameHash, std::stop_token stop)
{
    // Tries, and between tries waits a little, so that a stop ends the wait: another process
    // may decode this file for minutes.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::chrono::milliseconds pause(1);
    for (;;) {
        OggCacheLock lock = tryName(directory, nameHash);
        if (!lock.isTaken())
            return lock;
        std::unique_lock guard(mutex);
        stopped.wait_for(guard, stop, pause, [] { return false; });
        if (stop.stop_requested())
            return lock;
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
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
        if (!wait && (error == EAGAIN || error == EACCES)) {
            m_taken = true;
            return;
        }
        // A file system without locks (NFS without lockd: ENOLCK) still gets its cache; the
        // decodes in flight keep one process from decoding a file twice.
        if (error != EINTR) {
            qCWarning(lcOggVorbis) << "cache folder cannot be locked:" << strerror(error);
            return;
        }
    }
    m_held = true;
}
