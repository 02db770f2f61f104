#pragma once

#include "fileinfo.h"

#include <QString>

// The texts of the folder list's format, length and size cells for one file. Each is empty
// when the record does not know its fact. Any thread.
namespace FileInfoText {

// Bits per sample, "/", the sample rate in kilohertz truncated toward zero: "16/44" for
// 16 bits at 44100 Hz, "24/96", "16/8" at 8000 Hz. Lossy formats, which have no bit depth,
// show an en dash (U+2013) in its place: "–/22" at 22050 Hz.
QString format(const FileInfo& info);
// The playing time as formatTime writes it: "3:07", "1:02:03".
QString length(const FileInfo& info);
// The size in decimal units, as formatByteCount writes it: "842 bytes", "3.4 MB".
QString size(const FileInfo& info);

} // namespace FileInfoText
