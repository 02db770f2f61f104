/*
 * Keeps ratings in a hash in memory and mirrors them in one JSON file. The public lookups and
 * store() take m_mutex, then call readIfChanged(), which reloads the hash only when the file's
 * stamp differs from the one last seen. store() changes the hash, trims it to the limit and has
 * write() save all of it, so a save always starts from the newest state found on disk.
 */
#include "ratingstore.h"

#include "boundedread.h"
#include "filerating.h"
#include "filestamp.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

// The threshold is critical, so the warnings below appear only once a logging rule turns them on
// for this category.
Q_LOGGING_CATEGORY(lcRatings, "tolvane.model.ratings", QtCriticalMsg)

RatingStore& RatingStore::shared()
{
    // Built at the first call, and once only even when several threads arrive together; the file
    // itself is first read by the first lookup or store.
    static RatingStore store(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/us.tolvane.player/ratings.json"));
    return store;
}

RatingStore::RatingStore(QString filePath) : m_filePath(std::move(filePath)) {}

std::optional<int> RatingStore::find(const QString& key, const QString& stamp)
{
    std::lock_guard lock(m_mutex);
    readIfChanged();
    const auto found = m_entries.constFind(key);
    // An entry with another stamp stays in the hash: contains() still reports it, and a new rating
    // replaces it.
    if (found == m_entries.cend() || found->stamp != stamp)
        return std::nullopt;
    return found->halfStars;
}

bool RatingStore::contains(const QString& key)
{
    std::lock_guard lock(m_mutex);
    readIfChanged();
    return m_entries.contains(key);
}

bool RatingStore::store(const QString& key, const QString& stamp, int halfStars)
{
    std::lock_guard lock(m_mutex);
    readIfChanged();
    if (halfStars <= 0) {
        // Forgetting a key that has no entry succeeds without touching the disk.
        if (!m_entries.remove(key))
            return true;
    } else {
        m_entries.insert(key, Entry{stamp, std::min(halfStars, FileRating::maxHalfStars),
                                    QDateTime::currentMSecsSinceEpoch()});
    }
    if (m_entries.size() > maxEntries) {
        // Pairs sort by time first, so the oldest ratings lead: with 10001 entries exactly one
        // goes. The check above also keeps the unsigned subtraction from wrapping.
        std::vector<std::pair<qint64, QString>> byAge;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            byAge.emplace_back(it->stored, it.key());
        std::sort(byAge.begin(), byAge.end());
        for (size_t k = 0; k < byAge.size() - maxEntries; ++k)
            m_entries.remove(byAge[k].second);
    }
    return write();
}

void RatingStore::readIfChanged()
{
    const QString stamp = fileStamp(m_filePath);
    if (stamp == m_readStamp)
        return;
    // Noted before the read, so a change made during it shows as a new stamp next time, and a file
    // that does not parse is not tried again until it changes.
    m_readStamp = stamp;
    m_entries.clear();
    if (stamp.isEmpty())
        return;
    // A store past the limit reads as no store.
    const std::optional<BoundedRead> file = readAtMost(m_filePath, sizeLimit, Larger::Skip);
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(file ? file->bytes : QByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcRatings) << "ignoring" << m_filePath << error.errorString();
        return;
    }
    const QJsonObject entries = document.object();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString entryStamp = entry.value(QLatin1String("stamp")).toString();
        const QJsonValue rating = entry.value(QLatin1String("rating"));
        const double halfStars = rating.toDouble(-1);
        // A bad entry is skipped alone: 7 is taken, while 7.5, 0 or text (which gives -1) is not.
        // The next write() leaves it out of the file.
        if (entryStamp.isEmpty() || !rating.isDouble() || halfStars != int(halfStars) ||
            halfStars < 1 || halfStars > FileRating::maxHalfStars)
            continue;
        // Without a time this is 0, which makes the entry the first to go when the store is full.
        const auto stored = static_cast<qint64>(entry.value(QLatin1String("stored")).toDouble());
        m_entries.insert(it.key(), Entry{entryStamp, int(halfStars), stored});
    }
}

bool RatingStore::write()
{
    QJsonObject entries;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        entries.insert(it.key(), QJsonObject{{QStringLiteral("stamp"), it->stamp},
                                             {QStringLiteral("rating"), it->halfStars},
                                             {QStringLiteral("stored"), double(it->stored)}});
    }
    // QSaveFile does not create folders, so the first save would fail where the data folder does
    // not exist yet.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        qCWarning(lcRatings) << "cannot write" << m_filePath << file.errorString();
        return false;
    }
    // What is on disk is what this process holds: no need to read it back.
    m_readStamp = fileStamp(m_filePath);
    return true;
}
