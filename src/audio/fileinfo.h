#pragma once

#include <QString>

#include <optional>

// The short description of one audio file that the folder list shows, and whether the file
// can be played at all. A default-constructed record holds the defaults.
struct FileInfo {
    FileInfo() = default;
    // Describes the file at path. Never fails: whatever cannot be learned keeps its default,
    // and the size is read even when the file is not audio. Any thread; touches no shared
    // state, but opens and probes the file, so it is slow work.
    explicit FileInfo(const QString& path);

    // Bits per channel, "/", the sample rate in whole kilohertz: "16/44", "24/96"; the bit
    // part is "–" for compressed formats and always for Ogg Vorbis: "–/44".
    QString format;
    // Playing time in seconds; absent when unknown.
    std::optional<double> length;
    // The file size as a byte-count text ("3.4 MB"); empty when the size cannot be read.
    QString size;
    // True when the file could be opened as audio, also when its length stayed unknown.
    bool playable = false;

    friend bool operator==(const FileInfo&, const FileInfo&) = default;
};
