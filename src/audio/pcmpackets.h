#pragma once

#include "samplemagnitude.h"

#include <QString>

#include <cstdint>
#include <memory>

class SourceFile;

// The samples of a plain PCM file (WAV, AIFF, CAF, W64, AU of 8 to 64 bits, integer or float,
// either byte order) as its packets hold them, read through the demuxer with no decoder and no
// conversion: the packets a decoding read (AudioFile) would decode, frame for frame. For passes
// that only look at the samples, such as their largest magnitude. One thread at a time; never
// throws.
class PcmPackets {
public:
    // Absent unless path is such a file, read by AudioFile::open at its own rate with its channels
    // as they are (a layout the decoding read would remix is not taken). As AudioFile::open, it
    // reads only a regular file, and only as far as it reached when it was opened.
    static std::unique_ptr<PcmPackets> open(const QString& path);
    // The same for a file opened already, which other readers may read meanwhile.
    static std::unique_ptr<PcmPackets> open(std::shared_ptr<const SourceFile> file);
    ~PcmPackets();
    PcmPackets(const PcmPackets&) = delete;
    PcmPackets& operator=(const PcmPackets&) = delete;

    int channelCount() const;
    SampleMagnitude::Format format() const;

    // Makes the next up to maxFrames frames the current block: from the packet read last, or
    // from the next one. Returns their count; 0 at the end of the audio or at a read error.
    int64_t next(int64_t maxFrames);
    // Sample-accurate: the next block starts exactly at frame (counted from the first frame of
    // the stream). False when the demuxer cannot say where a packet lies.
    bool seek(int64_t frame);
    // The largest magnitude among frames [from, to) of the current block, every channel, at
    // least peak (SampleMagnitude::largest).
    float largestMagnitude(int64_t from, int64_t to, float peak) const;

    struct Demuxer;

private:
    explicit PcmPackets(std::unique_ptr<Demuxer> demuxer);
    std::unique_ptr<Demuxer> m_demuxer;
};
