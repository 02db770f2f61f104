#pragma once

#include "ffmpegptr.h"
#include "sourcefile.h"

#include <cstdint>
#include <memory>

// The length of a stream whose header states none (a recording cut short or copied while it
// was still being written, a FLAC encoder that did not go back to fill in its total), found
// without decoding: a PCM data chunk by its size up to the end of the file, any other stream by
// the timestamps of its last packets. Reads no further than the file's size when it was opened.
// Any thread; one call at a time per demuxer.
namespace LengthProbe {

// Frames at sampleRate (the codec's), 0 when nothing tells. format is a demuxer of file whose
// header has been read, ending at dataStart; it is left where it was.
int64_t frames(AVFormatContext* format, int streamIndex, int sampleRate, int64_t dataStart,
               const std::shared_ptr<const SourceFile>& file);

} // namespace LengthProbe
