#pragma once

#include "sndfileptr.h"
#include "uniquefd.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Writes a CAF file of 32-bit float little-endian interleaved frames at the source's rate and
// channel count. While it is written the data chunk states an unknown size (-1), as CAF allows
// for a last chunk, so that a reader behind the writer takes the data up to the end of what is
// written; finish() states the real size. The file is complete, and on disk, once close() (or
// finish() and then sync()) has returned true. One thread.
class CafWriter {
public:
    static std::unique_ptr<CafWriter> create(const QString& path, double sampleRate,
                                             int channelCount);
    ~CafWriter();

    int channelCount() const { return m_channelCount; }
    // Appends frames interleaved frames; false when the write failed.
    bool writeInterleaved(const float* samples, int64_t frames);
    // Bytes of the file written so far: the header and every frame appended.
    int64_t fileBytes() const { return m_dataStart + m_frames * m_channelCount * 4; }
    // finish() and sync(); false when any of it failed.
    bool close();
    // Writes the final header; the data is complete then, but perhaps not yet on disk.
    bool finish();
    // After finish(): puts the file on disk and closes it.
    bool sync();

    // The frame count of a whole file as this writer leaves it: a CAF header describing fixed
    // frames, and a data chunk whose stated size the file holds in full. Absent for anything
    // else (an empty, cut or foreign file). Reads only the headers.
    static std::optional<int64_t> completeFrames(const QString& path);

private:
    CafWriter(UniqueFd fd, SndfilePtr file, int channelCount, int64_t dataStart, int64_t sizeField);
    UniqueFd m_fd; // outlives m_file, which writes through it
    SndfilePtr m_file;
    int m_channelCount;
    int64_t m_dataStart; // file offset of the first frame
    int64_t m_sizeField; // file offset of the data chunk's size
    int64_t m_frames = 0;
    int64_t m_unsynced = 0; // bytes written since writeback was last started
    bool m_finished = false;
};
