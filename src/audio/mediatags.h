#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a file's tags say about it, for the desktop's media controls: artist, album and the
// embedded cover picture. Read from the container's header only (no decoding, no packets but
// the attached picture FFmpeg reads with the header). Any thread; nothing here throws.
struct MediaTags {
    QStringList artists;
    QString album;
    QByteArray cover;       // the picture's bytes as stored; empty when there is none
    QString coverExtension; // "jpg", "png" …: the picture's format

    bool isEmpty() const { return artists.isEmpty() && album.isEmpty() && cover.isEmpty(); }

    // A picture larger than this is left out: no cover is worth megabytes of memory per file.
    static constexpr qsizetype maxCoverBytes = 8 * 1024 * 1024;

    // Empty for a file that is not there, not a regular file, or holds no tags FFmpeg knows.
    static MediaTags read(const QString& path);
};
