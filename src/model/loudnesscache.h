#pragma once

#include "loudness.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

// Loudness measured before, so that a rescan or a restart measures no file again. One JSON file
// (the player's cache folder's loudness.json) maps a file's key (its standardized path) to
// what was measured and the size and modification time the file had then; a file changed
// since counts as not measured. Keeps the maxEntries most recently stored.
//
// A cache file that cannot be read or parsed, or entries that make no sense, count as nothing
// measured; the next store writes a good file in its place (whole, by rename). The file is
// read again when another process has changed it. Any thread; find() costs a stat of the file
// and of the cache file, store() writes the file.
class LoudnessCache {
public:
    static constexpr int maxEntries = 4096;

    // The player's: $XDG_CACHE_HOME (or ~/.cache)/us.tolvane.player/loudness.json.
    static LoudnessCache& shared();
    explicit LoudnessCache(QString filePath);

    // key: the file's standardized path; path: where to read its size and time (the same
    // file, maybe by a link).
    std::optional<Loudness> find(const QString& key, const QString& path);
    void store(const QString& key, const QString& path, const Loudness& loudness);

    QString filePath() const { return m_filePath; }

private:
    struct Entry {
        QString stamp;
        Loudness loudness;
        qint64 stored = 0; // milliseconds since the epoch
    };

    // Holding m_mutex.
    void readIfChanged();
    void write();

    const QString m_filePath;
    std::mutex m_mutex;
    QHash<QString, Entry> m_entries; // guarded by m_mutex
    QString m_readStamp;             // guarded by m_mutex: the cache file's when last read
};
