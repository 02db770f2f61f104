#include "regularfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace RegularFile {

namespace {

Opened checked(int fd)
{
    Opened opened;
    if (fd < 0)
        return opened;
    UniqueFd owned(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return opened;
    // The flag only mattered for the open: reads of a regular file never block on it anyway,
    // and FFmpeg or libsndfile must not see EAGAIN on a slow disk.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    opened.fd = std::move(owned);
    opened.size = status.st_size;
    return opened;
}

constexpr int openFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

} // namespace

Opened open(const QString& path)
{
    return open(QFile::encodeName(path).constData());
}

Opened open(const char* path)
{
    return checked(::open(path, openFlags));
}

Opened openAt(int folderFd, const char* name)
{
    return checked(::openat(folderFd, name, openFlags));
}

} // namespace RegularFile
