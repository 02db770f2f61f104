#pragma once

#include "filelist.h"

#include "fileinfo.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>

// A file description together with what it was made from: the file's stamp (size and
// modification time) and its URL.
struct CachedInfo {
    qint64 size = -1;
    // Seconds since the epoch, to the nanosecond the file system keeps.
    double modified = 0;
    FileInfo info;
    QUrl url;

    // "size|mtime": see FolderScan::stamp. Two stamps are equal exactly when their size and
    // time are, which is how a scan compares them.
    QString stamp() const;

    friend bool operator==(const CachedInfo&, const CachedInfo&) = default;
};

// Descriptions of the audio files of one folder, playable or not, by standardized path.
using InfoCache = QHash<QString, CachedInfo>;

// Lists the playable audio files of one folder and describes them, describing again only the
// files that are new or whose stamp changed. Any thread; slow the first time (FileInfo may read
// every file), after that about one stat per file: a rescan of an unchanged folder of 20,000
// files costs about what `ls -l` of it costs.
class FolderScan {
public:
    struct Result {
        // Every audio file found, playable or not.
        InfoCache cache;
        // The playable ones, by standardized path.
        QHash<QString, FileInfo> infos;
        // The playable ones in name order: case-insensitive, digits by their numeric value.
        FileList files;
    };

    // folder: a standardized path. A folder that cannot be read gives an empty result.
    // previous: the descriptions of the last scan of this folder (empty when there was none),
    // kept for the files that have not changed. A scan that sees cancelled turn true stops
    // early with an empty result.
    static Result scan(const QString& folder, const InfoCache& previous,
                       const std::atomic<bool>* cancelled = nullptr);
    // Told while a scan describes files: what is known so far (the list of every audio file
    // found, in name order, and the descriptions made), at once and then every interval.
    struct Progress {
        std::function<void(const Result& partial)> report;
        std::chrono::milliseconds interval{250};
    };

    // The same, given the whole result of the last scan: its URLs and order are kept too, and
    // when nothing has changed it is the result, shared, so that a rescan of an unchanged
    // folder allocates nothing per file and comparing it with the last costs nothing.
    static Result rescan(const QString& folder, const Result& previous,
                         const std::atomic<bool>* cancelled = nullptr,
                         const Progress* progress = nullptr);

    // The size in bytes (-1 when unknown), "|", the modification time in seconds since the
    // epoch in the shortest form that reads back exactly, always with a decimal point
    // (0.0 when unknown).
    static QString stamp(qint64 size, double modified);
    // Where a file of this name goes in files (a scan's list of one folder, in name order):
    // after every file whose name sorts before it or equal.
    static qsizetype placeByName(const FileList& files, const QString& name);
    // How many scans this process has begun (what a step costs shows in it).
    static int64_t scansStarted();
    // Whether a file counts as audio by its name and content type: audio/* except MIDI, and
    // every Ogg Vorbis and CAF file by its extension.
    static bool isAudio(const QString& path);
};
