#pragma once

#include "sndfileptr.h"
#include "uniquefd.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Writes a CAF file of 32-bit float little-endian interleaved frames at the source's rate and
// channel count. The file is complete, and on disk, once close() has returned true.
class CafWriter {
public:
    static std::unique_ptr<CafWriter> create(const QString& path, double sampleRate,
                                             int channelCount);
    ~CafWriter();

    int channelCount() const { return m_channelCount; }
    // Appends frames interleaved frames; false when the write failed.
    bool writeInterleaved(const float* samples, int64_t frames);
    // Finishes the header, closes and syncs the file; false when any of it failed.
    bool close();

    // The frame count of a whole file as this writer leaves it: a CAF header describing fixed
    // frames, and a data chunk whose stated size the file holds in full. Absent for anything
    // else (an empty, cut or foreign file). Reads only the headers.
    static std::optional<int64_t> completeFrames(const QString& path);

private:
    CafWriter(UniqueFd fd, SndfilePtr file, int channelCount);
    UniqueFd m_fd; // outlives m_file, which writes through it
    SndfilePtr m_file;
    int m_channelCount;
    int64_t m_unsynced = 0; // bytes written since writeback was last started
};
