#include "filerating.h"

#include "filestamp.h"
#include "localfile.h"
#include "ratingstore.h"

#include <sys/xattr.h>

#include <cerrno>

namespace FileRating {

namespace {

// The file system keeps no user attributes for this file, or not for this user.
bool refusesAttributes(int error)
{
    return error == ENOTSUP || error == EPERM || error == EACCES || error == EROFS;
}

} // namespace

std::optional<int> parse(QByteArrayView text)
{
    // KDE writes QString::number(); a terminating NUL from another writer is tolerated.
    if (text.endsWith('\0'))
        text.chop(1);
    if (text.isEmpty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > maxHalfStars)
        return std::nullopt;
    return value;
}

Found read(const QString& key, RatingStore& store)
{
    const QByteArray path = LocalFile::encode(key);
    char text[16];
    const ssize_t size = ::getxattr(path.constData(), attribute, text, sizeof text);
    if (size >= 0)
        return {parse(QByteArrayView(text, size)).value_or(0), Where::File};
    // Not rated there (ENODATA), or not with a rating (ERANGE); but a file that this user may
    // read and not write has its rating in the store although its file system keeps attributes.
    const bool refused = refusesAttributes(errno);
    if (!refused && !store.contains(key))
        return {0, Where::File};
    const QString stamp = fileStamp(key);
    if (stamp.isEmpty())
        return {0, Where::Nowhere};
    return {store.find(key, stamp).value_or(0), Where::Player};
}

Where write(const QString& key, int halfStars, RatingStore& store)
{
    const QByteArray path = LocalFile::encode(key);
    const QByteArray text = QByteArray::number(halfStars);
    const int result = halfStars > 0 ? ::setxattr(path.constData(), attribute, text.constData(),
                                                  size_t(text.size()), 0)
                                     : ::removexattr(path.constData(), attribute);
    if (result == 0 || (halfStars <= 0 && errno == ENODATA)) {
        // A rating kept for the file while it could not be written must not outlive this one.
        if (store.contains(key))
            store.store(key, QString(), 0);
        return Where::File;
    }
    if (!refusesAttributes(errno))
        return Where::Nowhere;
    const QString stamp = fileStamp(key);
    if (stamp.isEmpty() || !store.store(key, stamp, halfStars))
        return Where::Nowhere;
    return Where::Player;
}

} // namespace FileRating

QString formatRating(int halfStars)
{
    if (halfStars <= 0)
        return {};
    if (halfStars == 2)
        return QStringLiteral("1 star");
    const QString number = halfStars % 2 == 0 ? QString::number(halfStars / 2)
                                              : QString::number(halfStars / 2.0, 'f', 1);
    return number + QStringLiteral(" stars");
}
