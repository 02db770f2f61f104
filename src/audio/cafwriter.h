#pragma once

#include "uniquefd.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// A CAF file of 32-bit float little-endian interleaved frames at the source's rate and channel
// count, whose frames are appended through descriptor() (by the decoder helper, which is given
// it). While it is written the data chunk states an unknown size (-1), as CAF allows for a last
// chunk, so that a reader behind the writer takes the data up to the end of what is written;
// finish() states the real size. The file is complete, and on disk, once finish() and then
// sync() have returned true. One thread.
class CafWriter {
public:
    // The header's length: the frames start on a page boundary.
    static constexpr int64_t headerBytes = 4096;

    static std::unique_ptr<CafWriter> create(const QString& path, double sampleRate,
                                             int channelCount);
    ~CafWriter();

    int channelCount() const { return m_channelCount; }
    int frameBytes() const { return m_channelCount * 4; }
    // Open for writing, its offset where the next frame goes.
    int descriptor() const { return m_fd.get(); }
    // Sets the disk space for this many frames aside (the file's size stays), so that a disk
    // that cannot hold them fails now rather than part-way; false only when there is no room.
    bool reserve(int64_t frames);
    // Notes that frames more were appended, and starts writing them back to disk; false when
    // the file does not hold them.
    bool appended(int64_t frames);
    int64_t frames() const { return m_frames; }
    // Bytes of the file written so far: the header and every frame appended.
    int64_t fileBytes() const { return headerBytes + m_frames * frameBytes(); }
    // Writes the data chunk's size; false when the file holds anything but the header and the
    // frames noted. The data is complete then, but perhaps not yet on disk.
    bool finish();
    // After finish(): puts the file on disk and closes it.
    bool sync();

    // The frame count of a whole file as this writer leaves it: a CAF header describing fixed
    // frames, and a data chunk whose stated size the file holds in full. Absent for anything
    // else (an empty, cut or foreign file). Reads only the headers.
    static std::optional<int64_t> completeFrames(const QString& path);

private:
    CafWriter(UniqueFd fd, int channelCount);
    UniqueFd m_fd;
    int m_channelCount;
    int64_t m_frames = 0;
    int64_t m_unsynced = 0; // bytes appended since writeback was last started
    bool m_finished = false;
};
