#pragma once

#include <cstdint>

// A file that another thread is still writing, read behind the writer. Any thread.
class GrowingFile {
public:
    virtual ~GrowingFile() = default;

    // A descriptor open for reading (with pread) for as long as this object lives, also when
    // the file is renamed or removed meanwhile.
    virtual int descriptor() const = 0;
    // Waits until the file holds at least `bytes` bytes or the writer has stopped. The bytes
    // written now: the whole size once the writer has finished; -1 once it has failed, after
    // which the file holds nothing to be trusted.
    virtual int64_t waitForBytes(int64_t bytes) = 0;
    // Whole frames written so far, without waiting; -1 once the writer has finished or failed
    // (a read then waits for nothing).
    virtual int64_t framesWritten() const = 0;
    // The whole size once the writer has finished, else -1.
    virtual int64_t finalSize() const = 0;
    // Frames the finished file will hold, as the source states them; 0 when unknown.
    virtual int64_t statedFrames() const = 0;
};
