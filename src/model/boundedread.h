#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The start of a regular file the player keeps (its settings, a cache file), opened as
// RegularFile opens a user's path: a FIFO, a device or a directory in its place reads as absent
// at once instead of blocking or growing without end. Any thread.
struct BoundedRead {
    QByteArray bytes; // at most the limit asked for
    qint64 size = 0;  // the file's size when it was opened
};
// What to read of a file larger than the limit: its first limit bytes, or nothing.
enum class Larger { Prefix, Skip };
// Absent when there is no regular file at path or it cannot be read.
std::optional<BoundedRead> readAtMost(const QString& path, qint64 limit,
                                      Larger larger = Larger::Prefix);
