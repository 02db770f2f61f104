#pragma once

#include "sonogram.h"

#include <QString>

#include <mutex>
#include <optional>

// Spectrograms computed before, so that a file is analysed once: a file per audio file in the
// folder spectrograms/ of the player's cache folder (beside the loudness), named by a hash of
// the file's key (its standardized path), holding the key, the size and modification time the
// file had (a file changed since counts as not analysed), and the levels. Only complete
// spectrograms are stored. After each store the folder keeps the maxFiles most recently used
// files within maxBytes; a hit counts as a use.
//
// A cache file is read only when it is a regular file no larger than a spectrogram of
// Sonogram::maxColumns columns can make, and its sizes are believed only where the file's
// own length bears them out: anything else (cut, grown, damaged, another program's) is removed
// and counts as not analysed. Any thread.
class SonogramCache {
public:
    static constexpr int maxFiles = 256;
    static constexpr qint64 maxBytes = 128LL * 1024 * 1024;

    // The player's: playerCacheFolder()/spectrograms.
    static SonogramCache& shared();
    explicit SonogramCache(QString folder);

    // A spectrogram of at least columns columns stored for the file at path (key: its
    // standardized path) as it is now.
    std::optional<Sonogram> find(const QString& key, const QString& path, int columns);
    // Stores a complete spectrogram of the file at path as it is now, replacing what was stored.
    void store(const QString& key, const QString& path, const Sonogram& spectrogram);

    QString folder() const { return m_folder; }
    // Where the spectrogram of key is stored.
    QString fileFor(const QString& key) const;

private:
    void prune();

    const QString m_folder;
    std::mutex m_pruning;
};
