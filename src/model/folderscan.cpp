#include "folderscan.h"

#include "localfile.h"

#include "oggvorbis.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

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

double secondsOf(const struct timespec& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// The files in the order of a file manager: names compared case-insensitively, digits by their
// numeric value, equal names in the order found.
QCollator nameCollator()
{
    // Qt's collator compares plain code points in the C locale (no numeric mode), which is
    // what a session without LANG gets; file managers still sort by number there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

FileList sortedByName(const QList<QUrl>& urls, const QStringList& keys, const QStringList& names)
{
    const QCollator collator = nameCollator();
    // One sort key per name: comparing keys is a byte comparison, comparing names through the
    // collator costs a microsecond or more each time.
    std::vector<QCollatorSortKey> sortKeys;
    sortKeys.reserve(size_t(names.size()));
    for (const QString& name : names)
        sortKeys.push_back(collator.sortKey(name));
    std::vector<qsizetype> order(size_t(names.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return sortKeys[size_t(a)].compare(sortKeys[size_t(b)]) < 0;
    });
    QList<QUrl> sortedUrls;
    QStringList sortedKeys;
    sortedUrls.reserve(urls.size());
    sortedKeys.reserve(keys.size());
    for (const qsizetype i : order) {
        sortedUrls.append(urls[i]);
        sortedKeys.append(keys[i]);
    }
    return FileList(std::move(sortedUrls), std::move(sortedKeys));
}

// The previous order, when it holds exactly the files found now.
bool holdsExactly(const FileList& previous, const QHash<QString, FileInfo>& found)
{
    if (previous.size() != found.size())
        return false;
    return std::all_of(previous.keys().cbegin(), previous.keys().cend(),
                       [&](const QString& key) { return found.contains(key); });
}

} // namespace

QString CachedInfo::stamp() const
{
    return FolderScan::stamp(size, modified);
}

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

qsizetype FolderScan::placeByName(const FileList& files, const QString& name)
{
    const QCollator collator = nameCollator();
    const QStringList& keys = files.keys();
    const auto after = std::upper_bound(
        keys.cbegin(), keys.cend(), name, [&](const QString& wanted, const QString& key) {
            return collator.compare(wanted, QStringView(key).mid(key.lastIndexOf(u'/') + 1)) < 0;
        });
    return after - keys.cbegin();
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

FolderScan::Result FolderScan::scan(const QString& folder, const InfoCache& previous,
                                    const std::atomic<bool>* cancelled)
{
    Result last;
    last.cache = previous;
    return rescan(folder, last, cancelled);
}

namespace {
std::atomic<int64_t> scansStartedSoFar{0};
} // namespace

int64_t FolderScan::scansStarted()
{
    return scansStartedSoFar.load();
}

FolderScan::Result FolderScan::rescan(const QString& folder, const Result& previous,
                                      const std::atomic<bool>* cancelled, const Progress* progress)
{
    ++scansStartedSoFar;
    // By the bytes of the names: Qt's listing leaves out names that are not UTF-8.
    const QByteArray folderBytes = LocalFile::encode(folder);
    const DirPtr dir(::opendir(folderBytes.constData()));
    if (!dir)
        return {};
    const int dirFd = ::dirfd(dir.get());
    const QByteArray prefixBytes = folderBytes.endsWith('/') ? folderBytes : folderBytes + '/';
    const QString prefix = LocalFile::decode(prefixBytes);

    // The audio files found, each with its description of last time when it is unchanged.
    struct Found {
        QString key;
        QString name;
        QByteArray bytes; // the name's, for a file not described before
        qint64 size = 0;
        double modified = 0;
        const CachedInfo* unchanged = nullptr;
    };
    std::vector<Found> found;
    found.reserve(size_t(previous.cache.size()) + 16);
    qsizetype unchangedPlayable = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return {};
        const char* name = entry->d_name;
        // Hidden files, "." and ".." are not listed; no recursion.
        if (name[0] == '.' || entry->d_type == DT_DIR)
            continue;
        struct stat status {};
        // Gone since the listing, or not a regular file (a link counts as what it points to).
        if (::fstatat(dirFd, name, &status, 0) != 0 || !S_ISREG(status.st_mode))
            continue;
        Found file;
        file.name = LocalFile::decode(QByteArray::fromRawData(name, qsizetype(std::strlen(name))));
        file.key = prefix + file.name;
        file.size = static_cast<qint64>(status.st_size);
        file.modified = secondsOf(status.st_mtim);
        if (const auto cached = previous.cache.constFind(file.key);
            cached != previous.cache.cend()) {
            // Its name made it audio last time, and the name has not changed.
            if (cached->size == file.size && cached->modified == file.modified) {
                file.unchanged = &*cached;
                unchangedPlayable += cached->info.playable ? 1 : 0;
            }
        } else if (!isAudio(file.key)) {
            continue;
        } else {
            file.bytes = QByteArray(name);
        }
        found.push_back(std::move(file));
    }

    // Nothing new, changed or gone: last time's result stands as it is, shared, so that a
    // rescan of an unchanged folder allocates nothing per file and its comparisons are free.
    const bool unchanged =
        std::all_of(found.cbegin(), found.cend(), [](const Found& f) { return f.unchanged; });
    if (unchanged && qsizetype(found.size()) == previous.cache.size() &&
        previous.infos.size() == unchangedPlayable && previous.files.size() == unchangedPlayable)
        return previous;

    // Files to describe, and someone to tell as it goes: the names go out at once, in the
    // list's order, as every audio file found (the ones found unplayable leave it at the end),
    // and the descriptions follow in that order, so that the first rows fill in first.
    const bool reporting =
        progress && progress->report &&
        std::any_of(found.cbegin(), found.cend(), [](const Found& f) { return !f.unchanged; });
    Result shown;
    QElapsedTimer sinceReport;
    if (reporting) {
        QList<QUrl> listedUrls;
        QStringList listedKeys;
        QStringList listedNames;
        for (const Found& file : found) {
            if (file.unchanged && !file.unchanged->info.playable)
                continue;
            listedUrls.append(file.unchanged ? file.unchanged->url
                                             : LocalFile::urlFromBytes(prefixBytes + file.bytes));
            listedKeys.append(file.key);
            listedNames.append(file.name);
            if (file.unchanged)
                shown.infos.insert(file.key, file.unchanged->info);
        }
        shown.files = sortedByName(listedUrls, listedKeys, listedNames);
        // Described in the list's order.
        QHash<QString, qsizetype> place;
        place.reserve(shown.files.size());
        for (qsizetype i = 0; i < shown.files.size(); ++i)
            place.insert(shown.files.keys()[i], i);
        std::stable_sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
            return place.value(a.key, shown.files.size()) < place.value(b.key, shown.files.size());
        });
        progress->report(shown);
        sinceReport.start();
    }

    Result result;
    QList<QUrl> urls;
    QStringList keys;
    QStringList names;
    result.cache.reserve(qsizetype(found.size()));
    for (const Found& file : found) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return {};
        if (reporting && sinceReport.elapsed() >= progress->interval.count()) {
            shown.infos = result.infos;
            progress->report(shown);
            sinceReport.restart();
        }
        CachedInfo cached;
        if (file.unchanged) {
            cached = *file.unchanged;
        } else {
            const auto before = previous.cache.constFind(file.key);
            cached.url = before != previous.cache.cend()
                             ? before->url
                             : LocalFile::urlFromBytes(prefixBytes + file.bytes);
            cached.size = file.size;
            cached.modified = file.modified;
            cached.info = FileInfo(LocalFile::openablePath(file.key));
        }
        result.cache.insert(file.key, cached);
        if (cached.info.playable) {
            result.infos.insert(file.key, cached.info);
            urls.append(cached.url);
            keys.append(file.key);
            names.append(file.name);
        }
    }

    // The same files as last time keep last time's order (and URLs, which a file's path
    // decides): sorting 20,000 names anew at every rescan would cost more than the rest of it.
    if (holdsExactly(previous.files, result.infos)) {
        result.files = previous.files;
        return result;
    }
    result.files = sortedByName(urls, keys, names);
    return result;
}
