#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

struct OggCacheSpace {
    // The complete cache files together stay within the smaller of this and a tenth of the
    // free space of the folder's file system (the cache's own files counted as free).
    int64_t budgetBytes = int64_t(4) << 30;
    // Free bytes for files in the folder, -1 when unknown (statvfs when empty); tests stand in
    // a small disk.
    std::function<int64_t(const QString& directory)> freeSpace;
};

// Keeps a decode cache folder within its limits: the keptFiles most recently handed out
// complete files (by modification time) as long as they fit the budget (OggCacheSpace), never
// the file just made nor one handed out and still open (a lease held). Part files that no fill
// is writing (a killed process left them: nobody holds their name's lock) go too. Any thread.
class OggCachePruner {
public:
    static constexpr int keptFiles = 12;

    OggCachePruner(QString directory, OggCacheSpace space);

    // No prune removes the file of this name hash while the lease is held; leases may outlive
    // the pruner.
    std::shared_ptr<const void> lease(uint64_t nameHash);
    // Free bytes for files in the folder, -1 when unknown.
    int64_t freeBytes() const;
    // Removes part files that no fill holds the lock of.
    void removeAbandonedParts();
    // Removes abandoned part files and, beyond the keptFiles most recently modified or the
    // budget, complete cache files that are not leased; kept always stays.
    void prune(uint64_t kept);

private:
    const QString m_directory;
    const OggCacheSpace m_space;
    // Leases held, by name hash; shared with the leases.
    struct Leases {
        std::mutex mutex;
        std::map<uint64_t, int> held; // guarded by mutex
    };
    const std::shared_ptr<Leases> m_leases = std::make_shared<Leases>();
};
