#pragma once

#include "../ffmpegptr.h"
#include "ogglinks.h"

#include <cstdint>
#include <memory>

// The Vorbis stream of one link of an Ogg file, read with FFmpeg's Ogg demuxer and native
// Vorbis decoder from the link's bytes of a descriptor, as if they were the whole file. The
// descriptor is only read and seeked (no fstat, no path), so the helper's allow-list stays
// small; it stays the caller's. Frames come out interleaved in FFmpeg's channel order (5.1:
// front left, right, centre, LFE, rear left, right) and, as libvorbis trims them, end at the
// link's length. One thread.
class VorbisReader {
public:
    // Absent when the link holds no Vorbis stream that FFmpeg sets up a decoder for.
    static std::unique_ptr<VorbisReader> open(int fd, const OggLink& link);
    ~VorbisReader();
    VorbisReader(const VorbisReader&) = delete;
    VorbisReader& operator=(const VorbisReader&) = delete;

    int channels() const { return m_channels; }
    unsigned sampleRate() const { return m_sampleRate; }
    const AVChannelLayout& layout() const { return m_codec->ch_layout; }
    // Decodes up to capacityFrames interleaved frames; below 1 at the end of the stream.
    // Packets the decoder refuses are skipped, as libvorbis skips them.
    int read(float* interleaved, int capacityFrames);

    // Where the demuxer reads: the link's bytes of the descriptor.
    struct Range {
        int fd;
        int64_t start, end;
        int64_t position; // from start
    };

private:
    VorbisReader(int fd, const OggLink& link);
    bool setUp();
    bool nextFrame();
    Range m_range;
    AVIOContextPtr m_io;
    AVFormatContextPtr m_format;
    AVCodecContextPtr m_codec;
    AVPacketPtr m_packet{av_packet_alloc()};
    AVFramePtr m_frame{av_frame_alloc()};
    int m_streamIndex = -1;
    int m_channels = 0;
    unsigned m_sampleRate = 0;
    uint64_t m_length = 0;
    uint64_t m_delivered = 0;
    int m_frameOffset = 0; // frames of m_frame already handed out
    bool m_flushed = false;
    bool m_ended = false;
};
