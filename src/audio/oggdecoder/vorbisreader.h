#pragma once

#include "../ffmpegptr.h"

#include <cstdint>
#include <memory>

// The Vorbis stream of one Ogg file, read with FFmpeg's Ogg demuxer and native Vorbis decoder
// from a descriptor it owns from open() on. The descriptor is only read and seeked (no fstat,
// no path), so the helper's allow-list stays small. Frames come out interleaved in FFmpeg's
// channel order (5.1: front left, right, centre, LFE, rear left, right) and, as libvorbis
// trims them, end at the last page's granule position. One thread.
class VorbisReader {
public:
    // Takes the descriptor in every case; absent when the file holds no Vorbis stream that
    // FFmpeg sets up a decoder for.
    static std::unique_ptr<VorbisReader> open(int fd);
    ~VorbisReader();
    VorbisReader(const VorbisReader&) = delete;
    VorbisReader& operator=(const VorbisReader&) = delete;

    int channels() const { return m_channels; }
    unsigned sampleRate() const { return m_sampleRate; }
    // Samples per channel of the whole stream: the granule position of the stream's last page;
    // 0 when that page does not tell it.
    uint64_t lengthInSamples() const { return m_length; }
    // Decodes up to capacityFrames interleaved frames; below 1 at the end of the stream.
    // Packets the decoder refuses are skipped, as libvorbis skips them.
    int read(float* interleaved, int capacityFrames);

private:
    explicit VorbisReader(int fd);
    bool setUp();
    bool nextFrame();
    int m_fd;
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
