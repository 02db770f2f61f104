#pragma once

#include "loudness.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <thread>

// Loudness measured before, so that a rescan or a restart measures no file again. One JSON file
// (the player's cache folder's loudness.json) maps a file's key (its standardized path) to
// what was measured and the size and modification time the file had then; a file changed
// since counts as not measured. Keeps the maxEntries most recently stored: older entries are
// dropped when the file is read and at every store, so the file stays well under a megabyte
// for paths of common length.
//
// The file is read off the caller's thread, as a prompt background job started when the cache
// is made, and again when another process has changed it; only a regular file of at most
// maxFileSize is read (a FIFO, a device or a larger file counts as nothing measured, read no
// further than its size). A cache file that cannot be read or parsed, or entries that make no
// sense, count as nothing measured; the next store writes a good file in its place (whole, by
// rename). Any thread.
class LoudnessCache {
public:
    static constexpr int maxEntries = 4096;
    // Far more than maxEntries take: not this program's file.
    static constexpr qint64 maxFileSize = 64 * 1024 * 1024;

    // The player's: $XDG_CACHE_HOME (or ~/.cache)/us.tolvane.player/loudness.json.
    static LoudnessCache& shared();
    explicit LoudnessCache(QString filePath);
    ~LoudnessCache();
    LoudnessCache(const LoudnessCache&) = delete;
    LoudnessCache& operator=(const LoudnessCache&) = delete;

    // key: the file's standardized path; path: where to read its size and time (the same
    // file, maybe by a link). Never waits for the cache file: while it is being read (at the
    // start, or after another process changed it) this misses. Costs a stat of the file and
    // of the cache file; for the GUI thread.
    std::optional<Loudness> find(const QString& key, const QString& path);
    // The same once the cache file has been read, reading it on this thread when it changed
    // on disk: for background jobs, which would otherwise measure the file again. Returns at
    // once when the application is on its way out.
    std::optional<Loudness> findWhenRead(const QString& key, const QString& path);
    // Waits for the cache file as findWhenRead does, then writes it with the entry.
    void store(const QString& key, const QString& path, const Loudness& loudness);
    // Returns once the cache file has been read (or the application is on its way out).
    void waitUntilRead();

    QString filePath() const { return m_filePath; }
    // The thread that last read the cache file; for tests.
    std::thread::id readerThread() const;

private:
    struct State;

    const QString m_filePath;
    std::shared_ptr<State> m_state;
};
