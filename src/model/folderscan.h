#pragma once

#include "fileinfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

// A file description together with the stamp of the file it was made from.
struct CachedInfo {
    // "size|mtime": see FolderScan::stamp.
    QString stamp;
    FileInfo info;
};

// Descriptions of the audio files of one folder, playable or not, by standardized path.
using InfoCache = QHash<QString, CachedInfo>;

// Lists the playable audio files of one folder and describes them, describing again only the
// files that are new or whose stamp changed. Any thread; slow (FileInfo may read every file).
class FolderScan {
public:
    struct Result {
        // Every audio file found, playable or not.
        InfoCache cache;
        // The playable ones, by standardized path.
        QHash<QString, FileInfo> infos;
        // The playable ones in name order: case-insensitive, digits by their numeric value.
        QList<QUrl> files;
    };

    // folder: a standardized path. A folder that cannot be read gives an empty result.
    static Result scan(const QString& folder, const InfoCache& previous);

    // The size in bytes (-1 when unknown), "|", the modification time in seconds since the
    // epoch in the shortest form that reads back exactly, always with a decimal point
    // (0.0 when unknown).
    static QString stamp(qint64 size, double modified);
    // Whether a file counts as audio by its name and content type: audio/* except MIDI, and
    // every Ogg Vorbis and CAF file by its extension.
    static bool isAudio(const QString& path);
};
