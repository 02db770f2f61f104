#pragma once

#include "growingfile.h"
#include "result.h"
#include "uniquefd.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

// How one decode of an Ogg Vorbis source into its cache file goes, shared by everyone who asks
// for that file while it runs. The fill's thread reports its progress; readers either wait for
// the outcome (the complete file under its final name) or read the part file behind the writer
// as a GrowingFile, from a descriptor of their own that stays valid after the rename. Every
// wait ends when the fill ends, and a caller's own waits also at its deadline or stop. Any
// thread.
class OggCacheFill : public GrowingFile {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // The fill's thread: the part file exists with its header (headerBytes long, frames of
    // frameBytes each follow it); readable is a read-only descriptor of it.
    void started(UniqueFd readable, int64_t statedFrames, int64_t headerBytes, int frameBytes);
    // The fill's thread: the part file holds this many bytes.
    void wrote(int64_t bytes);
    // The fill's thread: the data is complete, the header final; size is the whole file.
    void written(int64_t size);
    // The fill's thread, last of all: the complete file under its final name, or why not. A fill
    // that ends without written() fails its readers.
    void ended(Result<QString> outcome);

    enum class Wait {
        Readable, // frames can be read behind the writer
        Ended,    // outcome() tells how
        GaveUp,   // the deadline passed or stop was requested first
    };
    Wait waitUntilReadable(std::stop_token stop, Deadline deadline);
    // Waits until the fill has ended; AudioError::Write when stop is requested first.
    Result<QString> outcome(std::stop_token stop = {});
    bool hasEnded() const;
    // True when the fill has ended by the deadline.
    bool waitUntilEnded(Deadline deadline);

    int descriptor() const override { return m_readable.get(); }
    int64_t waitForBytes(int64_t bytes) override;
    int64_t framesWritten() const override;
    int64_t finalSize() const override;
    int64_t statedFrames() const override;

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    UniqueFd m_readable;                      // set once by started(), before any reader is let in
    int64_t m_statedFrames = 0;               // guarded by m_mutex
    int64_t m_headerBytes = 0;                // guarded by m_mutex
    int m_frameBytes = 0;                     // guarded by m_mutex
    int64_t m_bytes = 0;                      // guarded by m_mutex
    bool m_written = false;                   // guarded by m_mutex
    std::optional<Result<QString>> m_outcome; // guarded by m_mutex
};
