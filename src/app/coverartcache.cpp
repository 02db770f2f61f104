/*
 * Stores cover pictures as files named by the SHA-256 of their bytes, so equal pictures with the
 * same extension share one file. Storing a picture already there only renews its modification
 * time; a new one is written, then the folder is pruned by those times.
 */
#include "coverartcache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

CoverArtCache& CoverArtCache::shared()
{
    static CoverArtCache cache = [] {
        QString base = qEnvironmentVariable("XDG_CACHE_HOME");
        if (base.isEmpty() || QDir::isRelativePath(base))
            base = QDir::homePath() + QStringLiteral("/.cache");
        return CoverArtCache(QDir::cleanPath(base + QStringLiteral("/us.tolvane.player/art")));
    }();
    return cache;
}

CoverArtCache::CoverArtCache(QString folder) : m_folder(std::move(folder)) {}

QString CoverArtCache::store(const QByteArray& picture, const QString& extension)
{
    // The extension becomes part of the file name, so "JPG" or "../x" gets an empty path.
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,8}$"));
    if (picture.isEmpty() || !plain.match(extension).hasMatch())
        return {};
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex()) +
        u'.' + extension;
    const QString path = m_folder + u'/' + name;
    std::lock_guard lock(m_mutex);
    QFile existing(path);
    // A missing file has size 0, which cannot match since empty pictures were refused above; one
    // of another length is written anew.
    if (QFileInfo(path).size() == picture.size()) {
        // Used again: the bound keeps it longer.
        existing.open(QIODevice::ReadWrite);
        // Setting the time needs an open file; ReadWrite keeps the content, where WriteOnly would
        // truncate it.
        existing.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        return path;
    }
    if (!QDir().mkpath(m_folder))
        return {};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(picture) != picture.size() || !file.commit())
        return {};
    prune(name);
    return path;
}

void CoverArtCache::prune(const QString& keep)
{
    QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Time);
    // Newest first: what is kept is a prefix.
    qint64 bytes = 0;
    int count = 0;
    // Counts the new file before weighing the others, wherever it sorts: with maxFiles at 100, at
    // most 99 others stay.
    for (const QFileInfo& file : files) {
        if (file.fileName() == keep) {
            bytes += file.size();
            ++count;
        }
    }
    for (const QFileInfo& file : files) {
        if (file.fileName() == keep)
            continue;
        if (count + 1 <= maxFiles && bytes + file.size() <= maxBytes) {
            bytes += file.size();
            ++count;
            continue;
        }
        QFile::remove(file.filePath());
    }
}
