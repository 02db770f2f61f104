#include "oggcachepruner.h"

#include "oggcachelock.h"
#include "oggcachename.h"
#include "oggvorbislog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <algorithm>
#include <vector>

OggCachePruner::OggCachePruner(QString directory, OggCacheSpace space)
    : m_directory(std::move(directory)), m_space(std::move(space))
{}

std::shared_ptr<const void> OggCachePruner::lease(uint64_t nameHash)
{
    const std::shared_ptr<Leases> leases = m_leases;
    {
        std::lock_guard guard(leases->mutex);
        ++leases->held[nameHash];
    }
    return std::shared_ptr<const void>(new uint64_t(nameHash), [leases](const void* held) {
        const auto* hash = static_cast<const uint64_t*>(held);
        std::lock_guard guard(leases->mutex);
        if (--leases->held[*hash] == 0)
            leases->held.erase(*hash);
        delete hash;
    });
}

int64_t OggCachePruner::freeBytes() const
{
    if (m_space.freeSpace)
        return m_space.freeSpace(m_directory);
    struct statvfs status;
    if (statvfs(QFile::encodeName(m_directory).constData(), &status) != 0)
        return -1;
    return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
}

void OggCachePruner::removeAbandonedParts()
{
    const QStringList parts =
        QDir(m_directory)
            .entryList({QStringLiteral("*-part.caf")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : parts) {
        const std::optional<OggCacheName::Named> named = OggCacheName::parse(name);
        if (!named || !named->part)
            continue;
        // A fill holds its name's lock while it writes the part file: a part file whose lock
        // is free was left by a process that died (kill -9, a power loss).
        const OggCacheLock nameLock = OggCacheLock::tryName(m_directory, named->hash);
        if (nameLock.isHeld() && QFile::remove(m_directory + QLatin1Char('/') + name))
            qCDebug(lcOggVorbis) << "removed the abandoned" << name;
    }
}

void OggCachePruner::prune(uint64_t kept)
{
    // Exclusive: nobody hands out a file while its date is judged and it may be removed.
    const OggCacheLock folderLock =
        OggCacheLock::folder(m_directory, OggCacheLock::Mode::Exclusive);
    removeAbandonedParts();
    QDir folder(m_directory);
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    struct Complete {
        QDateTime modified;
        QString path;
        int64_t size;
        bool keep;
    };
    std::vector<Complete> complete;
    {
        std::lock_guard guard(m_leases->mutex);
        for (const QFileInfo& entry : entries) {
            if (entry.suffix() != QLatin1String("caf") ||
                entry.fileName().contains(QLatin1String("-part")))
                continue;
            bool isHex = false;
            const uint64_t hash = entry.fileName().left(16).toULongLong(&isHex, 16);
            const bool keep = isHex && (hash == kept || m_leases->held.count(hash) > 0);
            complete.push_back(
                {entry.lastModified(), entry.absoluteFilePath(), entry.size(), keep});
        }
    }
    // An unreadable date is invalid and so older than any other.
    std::stable_sort(complete.begin(), complete.end(), [](const auto& a, const auto& b) {
        if (!a.modified.isValid() || !b.modified.isValid())
            return a.modified.isValid() && !b.modified.isValid();
        return a.modified > b.modified;
    });
    // A tenth of what is free now, with what the cache holds counted as free: the cache gives
    // it back when it shrinks.
    int64_t held = 0;
    for (const Complete& file : complete)
        held += file.size;
    const int64_t free = freeBytes();
    const int64_t budget =
        free < 0 ? m_space.budgetBytes : std::min(m_space.budgetBytes, (free + held) / 10);
    // The kept ones count first: what is left of the budget goes to the newest others.
    int64_t used = 0;
    int count = 0;
    for (const Complete& file : complete) {
        if (file.keep) {
            used += file.size;
            ++count;
        }
    }
    for (const Complete& file : complete) {
        if (file.keep)
            continue;
        if (count < keptFiles && used + file.size <= budget) {
            used += file.size;
            ++count;
        } else {
            QFile::remove(file.path);
        }
    }
}
