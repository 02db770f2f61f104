#pragma once

#include "growingfile.h"
#include "result.h"
#include "uniquefd.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

// One decode of an Ogg Vorbis source into its cache file, shared by everyone who asks for that
// file while it runs. The fill's thread reports its progress; readers either wait for the
// outcome (the complete file under its final name) or read the part file behind the writer as
// a GrowingFile, from a descriptor of their own that stays valid after the rename. Any thread.
class OggCacheFill : public GrowingFile {
public:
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

    // Waits until frames can be read behind the writer (true) or the fill has ended (false,
    // outcome() tells how).
    bool waitUntilReadable();
    // Waits until the fill has ended.
    Result<QString> outcome();

    int descriptor() const override { return m_readable.get(); }
    int64_t waitForBytes(int64_t bytes) override;
    int64_t framesWritten() const override;
    int64_t finalSize() const override;
    int64_t statedFrames() const override;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    UniqueFd m_readable;                      // set once by started(), before any reader is let in
    int64_t m_statedFrames = 0;               // guarded by m_mutex
    int64_t m_headerBytes = 0;                // guarded by m_mutex
    int m_frameBytes = 0;                     // guarded by m_mutex
    int64_t m_bytes = 0;                      // guarded by m_mutex
    bool m_written = false;                   // guarded by m_mutex
    std::optional<Result<QString>> m_outcome; // guarded by m_mutex
};
