#pragma once

#include "sndfileptr.h"

#include <QString>

#include <cstdint>
#include <memory>

// Writes a CAF file of 32-bit float little-endian interleaved frames at the source's rate and
// channel count. The file is complete once close() has returned true.
class CafWriter {
public:
    static std::unique_ptr<CafWriter> create(const QString& path, double sampleRate,
                                             int channelCount);
    ~CafWriter();

    int channelCount() const { return m_channelCount; }
    // Appends frames interleaved frames; false when the write failed.
    bool writeInterleaved(const float* samples, int64_t frames);
    // Flushes and closes; false when the file could not be finished.
    bool close();

private:
    CafWriter(SndfilePtr file, int channelCount);
    SndfilePtr m_file;
    int m_channelCount;
};
