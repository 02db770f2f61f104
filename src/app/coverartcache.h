#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>

// Cover pictures as files the desktop's media controls can show (their mpris:artUrl): in the
// player's cache folder, named by a hash of the picture, so that the cover a whole album shares
// is written once. Bounded: past maxFiles pictures or maxBytes in all, the least recently used
// go, never the one just stored. A file written whole or not at all (by rename); a damaged or
// foreign file in the folder is only ever removed by the bound. Any thread.
class CoverArtCache {
public:
    static constexpr int maxFiles = 100;
    static constexpr qint64 maxBytes = 64 * 1024 * 1024;

    // The player's: $XDG_CACHE_HOME (or ~/.cache)/us.tolvane.player/art.
    static CoverArtCache& shared();
    explicit CoverArtCache(QString folder);

    // The path of the file holding picture (written now unless there already), or empty when
    // the folder cannot take it. extension: the picture's format ("jpg", "png").
    QString store(const QByteArray& picture, const QString& extension);

    QString folder() const { return m_folder; }

private:
    void prune(const QString& keep);

    QString m_folder;
    std::mutex m_mutex;
};
