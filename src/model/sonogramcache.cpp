/*
 * Keeps computed spectrograms on disk between runs, one file per key. store() writes a header, the
 * stamp of the audio file, the key and the raw levels, then has prune() trim the folder by
 * modification time. find() opens the file named by the key's hash, reads it whole and lets
 * parse() judge it: a damaged file is removed, while an intact one for another key or an older
 * state is just a miss. A hit renews the modification time, which is how prune() knows of it.
 */
#include "sonogramcache.h"

#include "cachefolder.h"
#include "filestamp.h"

#include "regularfile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

// Warnings are below this category's default threshold, so those here stay silent until a logging
// rule enables them.
Q_LOGGING_CATEGORY(lcSpectrogram, "tolvane.model.spectrogram", QtCriticalMsg)

namespace {

constexpr quint32 magic = 0x74737067; // "tspg"
constexpr quint32 version = 1;
constexpr qsizetype maxStampBytes = 256;
constexpr qsizetype maxKeyBytes = 16384;
// The header and its two texts at their longest, and the most levels there can be.
constexpr qint64 maxFileBytes =
    64 + maxStampBytes + maxKeyBytes + qint64(Sonogram::maxColumns) * Sonogram::rows;
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;
const QString suffix = QStringLiteral(".spectrogram");

// The whole file behind fd, which is size bytes long; empty when it cannot be read so.
QByteArray readAll(int fd, off_t size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        // A file that ends before its stated size, or a failing read, gives an empty array, which
        // parse() rejects as broken.
        if (n <= 0)
            return {};
        got += n;
    }
    return bytes;
}

// The spectrogram the bytes hold for key and stamp; absent when they hold anything else.
std::optional<Sonogram> parse(const QByteArray& bytes, const QString& key, const QString& stamp,
                              bool& broken)
{
    // Set until the header, texts and length have passed, so that each early return before then
    // makes find() remove the file.
    broken = true;
    QDataStream in(bytes);
    in.setVersion(streamVersion);
    quint32 fileMagic = 0, fileVersion = 0;
    qint32 columns = 0, rows = 0;
    double top = 0;
    in >> fileMagic >> fileVersion >> columns >> rows >> top;
    if (in.status() != QDataStream::Ok || fileMagic != magic || fileVersion != version ||
        columns < 1 || columns > Sonogram::maxColumns || rows != Sonogram::rows ||
        !std::isfinite(top) || top <= Sonogram::lowestFrequency || top > Sonogram::highestFrequency)
        return std::nullopt;
    QByteArray fileStampBytes, fileKey;
    in >> fileStampBytes >> fileKey;
    // What is left must be exactly the levels, one byte per cell: 1000 columns need 1000 times
    // rows bytes, and one more or fewer marks the file as broken.
    const qint64 levels = qint64(columns) * rows;
    if (in.status() != QDataStream::Ok || fileStampBytes.size() > maxStampBytes ||
        fileKey.size() > maxKeyBytes || in.device()->bytesAvailable() != levels)
        return std::nullopt;
    broken = false;
    // Another file's (a hash shared) or an older state's: not broken, only not this one.
    if (QString::fromUtf8(fileKey) != key || QString::fromUtf8(fileStampBytes) != stamp)
        return std::nullopt;
    Sonogram spectrogram;
    spectrogram.columns = columns;
    spectrogram.topFrequency = top;
    spectrogram.levels = bytes.right(levels);
    // The file holds no flags for this: store() takes only complete spectrograms, so every column
    // is known.
    spectrogram.known = QByteArray(columns, '\1');
    return spectrogram;
}

} // namespace

SonogramCache& SonogramCache::shared()
{
    static SonogramCache cache(playerCacheFolder() + QStringLiteral("/spectrograms"));
    return cache;
}

SonogramCache::SonogramCache(QString folder) : m_folder(std::move(folder)) {}

QString SonogramCache::fileFor(const QString& key) const
{
    // Hashing gives a name of fixed length without slashes. Its 40 hex digits are 160 bits; should
    // two keys share them, the key stored inside tells them apart.
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return m_folder + QLatin1Char('/') + QString::fromLatin1(hash.toHex().left(40)) + suffix;
}

std::optional<Sonogram> SonogramCache::find(const QString& key, const QString& path, int columns)
{
    const QString stamp = fileStamp(path);
    if (stamp.isEmpty())
        return std::nullopt;
    const QString file = fileFor(key);
    const RegularFile::Opened opened = RegularFile::open(file);
    if (!opened.fd)
        return std::nullopt;
    bool broken = opened.size > maxFileBytes;
    std::optional<Sonogram> found;
    if (!broken) {
        const QByteArray bytes = readAll(opened.fd.get(), opened.size);
        found = parse(bytes, key, stamp, broken);
    }
    if (broken) {
        qCWarning(lcSpectrogram) << "removing" << file;
        QFile::remove(file);
        return std::nullopt;
    }
    // Too few columns is a miss, but the file stays: 800 stored columns still serve a request for
    // 500, though not one for 1000.
    if (!found || found->columns < columns)
        return std::nullopt;
    // Used: the prune keeps it longer.
    ::futimens(opened.fd.get(), nullptr);
    return found;
}

void SonogramCache::store(const QString& key, const QString& path, const Sonogram& spectrogram)
{
    const QString stamp = fileStamp(path);
    const QByteArray keyBytes = key.toUtf8();
    const QByteArray stampBytes = stamp.toUtf8();
    if (stamp.isEmpty() || !spectrogram.isComplete() ||
        spectrogram.columns > Sonogram::maxColumns || keyBytes.size() > maxKeyBytes ||
        stampBytes.size() > maxStampBytes ||
        spectrogram.levels.size() != qsizetype(spectrogram.columns) * Sonogram::rows)
        return;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(streamVersion);
        out << magic << version << qint32(spectrogram.columns) << qint32(Sonogram::rows)
            << spectrogram.topFrequency << stampBytes << keyBytes;
    }
    // Appended outside the stream, which would put a length before them; parse() expects nothing
    // but levels after the key.
    bytes += spectrogram.levels;
    QDir().mkpath(m_folder);
    // Written under a temporary name and renamed by commit(), so a reader finds the old file or
    // the new one whole, and a failed write leaves the old one.
    QSaveFile file(fileFor(key));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcSpectrogram) << "cannot write" << file.fileName() << file.errorString();
        return;
    }
    prune();
}

void SonogramCache::prune()
{
    const std::lock_guard guard(m_pruning);
    const QFileInfoList entries =
        QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    int kept = 0;
    qint64 keptBytes = 0;
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().endsWith(suffix)) {
            // What a write cut short left behind.
            if (entry.lastModified() < hourAgo)
                QFile::remove(entry.filePath());
            continue;
        }
        // Entries come newest first, and one that does not fit is removed without ending the loop:
        // with 127 MiB kept, one of 2 MiB goes and a later one of 1 MiB stays.
        if (kept < maxFiles && keptBytes + entry.size() <= maxBytes) {
            ++kept;
            keptBytes += entry.size();
            continue;
        }
        QFile::remove(entry.filePath());
    }
}
