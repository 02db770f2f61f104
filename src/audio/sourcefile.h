#pragma once

#include "regularfile.h"

#include <QString>

#include <cstdint>
#include <memory>

// An audio file by the path the user or a folder gave, opened once (RegularFile: a regular
// file or nothing, checked on the descriptor) for every reader that wants it. The readers of
// one SourceFile read the same file, each at its own offset, whatever happens to the name
// meanwhile, and only as far as the size it had when it was opened: a file that grows for ever
// (one being appended to) still ends, where it ended then. Any thread.
class SourceFile {
public:
    // Absent unless path names a regular file that can be read.
    static std::shared_ptr<const SourceFile> open(const QString& path);

    const QString& path() const { return m_path; }
    // The size when it was opened: the end of every read of it.
    int64_t size() const { return m_size; }
    // Up to bytes bytes from offset, never past size(). The bytes read, 0 at the end, -1 on a
    // read error (errno tells which).
    int64_t read(void* into, int64_t bytes, int64_t offset) const;

    SourceFile(QString path, RegularFile::Opened opened);

private:
    QString m_path;
    UniqueFd m_fd;
    int64_t m_size;
};
