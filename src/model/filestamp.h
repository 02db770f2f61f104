#pragma once

#include <QString>

// The stamp of the file at path as the folder scan writes it (FolderScan::stamp: its size and
// modification time), by a stat of the path; empty when it cannot be read. Any thread.
QString fileStamp(const QString& path);
