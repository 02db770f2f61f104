#pragma once

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

// The ratings of files whose file system keeps no user attributes (FAT, some network shares, a
// read-only folder): one JSON file, the player's data folder's ratings.json, mapping a file's
// key (its standardized path) to its rating in half-stars and the size and modification time
// the file had then; a file changed since counts as not rated. Keeps the maxEntries most
// recently rated.
//
// The file is read as a regular file only and at most sizeLimit of it; one that cannot be read
// or parsed, or entries that make no sense, count as nothing rated, and the next store writes
// a good file in its place (whole, by rename). It is read again when another process has
// changed it. The store touches no other file: a broken one costs its ratings, never a setting.
// Any thread.
class RatingStore {
public:
    static constexpr int maxEntries = 10000;
    static constexpr qint64 sizeLimit = 4 * 1024 * 1024;

    // The player's: $XDG_DATA_HOME (or ~/.local/share)/us.tolvane.player/ratings.json.
    static RatingStore& shared();
    explicit RatingStore(QString filePath);

    // stamp: the file's as FolderScan::stamp gives it. Absent when not rated at that stamp.
    std::optional<int> find(const QString& key, const QString& stamp);
    // Whether the key has an entry at any stamp; costs no look at the file.
    bool contains(const QString& key);
    // halfStars 0 forgets the file. False when the store's file could not be written.
    bool store(const QString& key, const QString& stamp, int halfStars);

    QString filePath() const { return m_filePath; }

private:
    struct Entry {
        QString stamp;
        int halfStars = 0;
        qint64 stored = 0; // milliseconds since the epoch
    };

    // Holding m_mutex.
    void readIfChanged();
    bool write();

    const QString m_filePath;
    std::mutex m_mutex;
    QHash<QString, Entry> m_entries; // guarded by m_mutex
    QString m_readStamp;             // guarded by m_mutex: the store file's when last read
};
