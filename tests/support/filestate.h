#pragma once

#include "filerating.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

// What of a file must survive rating it and moving it to the trash and back: its bytes (as a
// digest) and its modification time.
struct FileState {
    QByteArray digest;
    qint64 modifiedNs = 0;
    bool operator==(const FileState&) const = default;
};

inline FileState fileState(const QString& path)
{
    FileState state;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0)
        state.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return state;
}

// The rating attribute as another program reads it with getxattr(2): its text, "" when the
// file has none, "ENOTSUP" when its file system keeps no user attributes.
inline std::string ratingAttribute(const QString& path)
{
    char value[64];
    const ssize_t size =
        ::getxattr(QFile::encodeName(path).constData(), FileRating::attribute, value, sizeof value);
    if (size < 0)
        return errno == ENOTSUP ? "ENOTSUP" : "";
    return std::string(value, size_t(size));
}
