#pragma once

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Audio files with tags and an embedded cover, made by ffmpeg for the test: a sine tone, and a
// small picture of one colour, so that two files of one colour share their cover.
namespace TaggedFiles {

// A PNG of 16 x 16 pixels of that colour, in folder.
inline QString makeCover(const QString& folder, const QString& colour)
{
    const QString path = QDir(folder).filePath(QStringLiteral("cover %1.png").arg(colour));
    if (!QFile::exists(path))
        TestEnvironment::run(QStringLiteral("ffmpeg"),
                             {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("color=c=%1:s=16x16").arg(colour),
                              QStringLiteral("-frames:v"), QStringLiteral("1"), path});
    return path;
}

// The extension chooses the format: .mp3 (ID3v2, the cover as JPEG) or .flac (Vorbis comments,
// the cover as PNG in its PICTURE block). Empty texts or colour leave that tag out.
inline bool make(const QString& path, const QString& artist, const QString& album,
                 const QString& colour, double seconds = 20, double frequency = 440)
{
    QStringList args{QStringLiteral("-y"),
                     QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=f=%1:d=%2").arg(frequency).arg(seconds)};
    const bool mp3 = path.endsWith(QLatin1String(".mp3"));
    if (!colour.isEmpty()) {
        args << QStringLiteral("-i") << makeCover(QFileInfo(path).path(), colour)
             << QStringLiteral("-map") << QStringLiteral("0:a") << QStringLiteral("-map")
             << QStringLiteral("1:v") << QStringLiteral("-disposition:v")
             << QStringLiteral("attached_pic") << QStringLiteral("-c:v")
             << (mp3 ? QStringLiteral("mjpeg") : QStringLiteral("png"));
    }
    if (!artist.isEmpty())
        args << QStringLiteral("-metadata") << QStringLiteral("artist=") + artist;
    if (!album.isEmpty())
        args << QStringLiteral("-metadata") << QStringLiteral("album=") + album;
    if (mp3)
        args << QStringLiteral("-id3v2_version") << QStringLiteral("3");
    args << path;
    return TestEnvironment::run(QStringLiteral("ffmpeg"), args) == 0 && QFileInfo(path).size() > 0;
}

} // namespace TaggedFiles
