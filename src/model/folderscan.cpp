#include "folderscan.h"

#include "standardizedpath.h"

#include "oggvorbis.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <numeric>
#include <vector>

namespace {

bool isMidi(const QMimeType& type)
{
    return type.inherits(QStringLiteral("audio/midi")) ||
           type.inherits(QStringLiteral("audio/x-midi")) ||
           type.inherits(QStringLiteral("audio/sp-midi"));
}

bool isAudioType(const QMimeType& type)
{
    if (!type.isValid() || isMidi(type))
        return false;
    const QLatin1String audio("audio/");
    if (type.name().startsWith(audio))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.cbegin(), ancestors.cend(),
                       [&](const QString& name) { return name.startsWith(audio); });
}

} // namespace

QString FolderScan::stamp(qint64 size, double modified)
{
    char text[64];
    // Fixed notation: the shortest digits that read back as the same double, never exponents.
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, modified, std::chars_format::fixed);
    QString time =
        error == std::errc() ? QString::fromLatin1(text, end - text) : QStringLiteral("0.0");
    if (!time.contains(QLatin1Char('.')))
        time += QStringLiteral(".0");
    return QString::number(size) + QLatin1Char('|') + time;
}

bool FolderScan::isAudio(const QString& path)
{
    if (OggVorbis::handles(path))
        return true;
    // CAF is audio even where no shared-mime-info package declares it.
    if (QFileInfo(path).suffix().compare(QLatin1String("caf"), Qt::CaseInsensitive) == 0)
        return true;
    // By name, as content types of files go: reading every file's header to guess would cost
    // more than the whole rescan of an unchanged folder.
    static const QMimeDatabase database;
    return isAudioType(database.mimeTypeForFile(path, QMimeDatabase::MatchExtension));
}

FolderScan::Result FolderScan::scan(const QString& folder, const InfoCache& previous)
{
    Result result;
    // Hidden files are not asked for; no recursion.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);

    QStringList names;
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        struct stat status {};
        // Gone since the listing, or not a regular file (a link counts as what it points to).
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (!isAudio(path))
            continue;

        const QString key = standardizedPath(path);
        const double modified = static_cast<double>(status.st_mtim.tv_sec) +
                                static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
        const QString fileStamp = stamp(static_cast<qint64>(status.st_size), modified);

        FileInfo info;
        const auto cached = previous.constFind(key);
        if (cached != previous.cend() && cached->stamp == fileStamp)
            info = cached->info;
        else
            info = FileInfo(path);
        result.cache.insert(key, CachedInfo{fileStamp, info});
        if (info.playable) {
            result.files.append(QUrl::fromLocalFile(path));
            result.infos.insert(key, info);
            names.append(entry.fileName());
        }
    }

    // Qt's collator compares plain code points in the C locale (no numeric mode), which is
    // what a session without LANG gets; file managers still sort by number there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<qsizetype> order(static_cast<size_t>(names.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return collator.compare(names[a], names[b]) < 0;
    });
    QList<QUrl> sorted;
    sorted.reserve(result.files.size());
    for (const qsizetype i : order)
        sorted.append(result.files[i]);
    result.files = std::move(sorted);
    return result;
}
