#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// What one audio file is: its format, playing time and size, and whether it can be played at
// all. Facts only; the texts shown for them are made where they are shown. A value record
// compared field by field; a default-constructed record holds the defaults.
struct FileInfo {
    FileInfo() = default;
    // Describes the file at path. Never fails: whatever cannot be learned keeps its default,
    // and the size is read even when the file is not audio. Any thread; touches no shared
    // state, but opens and probes the file, so it is slow work.
    explicit FileInfo(const QString& path);

    // Samples per second per channel of the file's own format; 0 when not playable.
    double sampleRate = 0;
    // Bits per sample of the file's own format: the PCM or lossless source depth; 0 for lossy
    // codecs (Vorbis included) and when not playable.
    int bitsPerSample = 0;
    // Playing time in seconds; absent when unknown.
    std::optional<double> length;
    // Size in bytes; -1 when it cannot be read (a missing file, a folder).
    int64_t size = -1;
    // True when the file could be opened as audio, also when its length stayed unknown.
    bool playable = false;

    friend bool operator==(const FileInfo&, const FileInfo&) = default;
};
