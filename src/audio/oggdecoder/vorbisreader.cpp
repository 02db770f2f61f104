/*
 * Decodes one link by giving FFmpeg a custom I/O context that shows it nothing but the link's byte
 * range. setUp() builds the chain from that context through the demuxer to the decoder, and must
 * succeed before anything else is used. read() copies from the current frame in m_frame and calls
 * nextFrame() when it is used up; nextFrame() moves packets from demuxer to decoder until a frame
 * comes out. m_frameOffset marks the place within the frame, m_delivered the place within the
 * link, and m_length, when known, decides where output stops.
 */
#include "vorbisreader.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int ioBufferBytes = 64 * 1024;

// The link's bytes as if they were the whole file.
int readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* range = static_cast<VorbisReader::Range*>(opaque);
    // With start 1000, end 5000 and position 3900, 100 bytes are left, and a request for 64 KiB is
    // cut to those 100 so the next link's pages stay out of sight.
    const int64_t left = range->end - range->start - range->position;
    if (left <= 0)
        return AVERROR_EOF;
    // The place is kept in the range, not in the descriptor, so it does not matter where other
    // users of the descriptor left its offset.
    if (lseek(range->fd, range->start + range->position, SEEK_SET) < 0)
        return AVERROR(errno);
    const auto wanted = static_cast<size_t>(std::min<int64_t>(size, left));
    for (;;) {
        const ssize_t got = ::read(range->fd, buffer, wanted);
        if (got > 0) {
            range->position += got;
            return static_cast<int>(got);
        }
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekTo(void* opaque, int64_t offset, int whence)
{
    auto* range = static_cast<VorbisReader::Range*>(opaque);
    const int64_t size = range->end - range->start;
    // A query for the size, which must not move the position.
    if (whence & AVSEEK_SIZE)
        return size;
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_CUR)
        offset += range->position;
    else if (whence == SEEK_END)
        offset += size;
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (offset < 0)
        return AVERROR(EINVAL);
    // Just noted here; readPacket() does the actual lseek. An offset past the end is accepted and
    // reads as end of file.
    range->position = offset;
    return offset;
}

} // namespace

std::unique_ptr<VorbisReader> VorbisReader::open(int fd, const OggLink& link)
{
    std::unique_ptr<VorbisReader> reader(new VorbisReader(fd, link));
    if (!reader->setUp())
        return nullptr;
    return reader;
}

VorbisReader::VorbisReader(int fd, const OggLink& link)
    : m_range{fd, link.start, link.end, 0}, m_length(link.length)
{}

VorbisReader::~VorbisReader()
{
    // The demuxer reads through m_io until it is closed.
    m_format.reset();
    m_io.reset();
}

bool VorbisReader::setUp()
{
    // The packet and frame are allocated by their member initializers, which cannot report
    // failure, so it is caught here.
    if (m_range.fd < 0 || !m_packet || !m_frame)
        return false;
    auto* buffer = static_cast<uint8_t*>(av_malloc(ioBufferBytes));
    if (!buffer)
        return false;
    // The context keeps a pointer to m_range, so the reader must stay at one address: it lives on
    // the heap and cannot be copied. Until the context exists, the buffer is still ours to free.
    m_io.reset(avio_alloc_context(buffer, ioBufferBytes, 0, &m_range, readPacket, nullptr, seekTo));
    if (!m_io) {
        av_free(buffer);
        return false;
    }
    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        return false;
    format->pb = m_io.get();
    // The Ogg demuxer only, never a probe of every other one.
    if (avformat_open_input(&format, nullptr, av_find_input_format("ogg"), nullptr) < 0)
        return false;
    // avformat_open_input() frees the context itself when it fails, so m_format takes ownership
    // after success and not before.
    m_format.reset(format);
    // The first Vorbis stream is decoded; the demuxer is told to drop the packets of the others.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        if (m_streamIndex < 0 && stream->codecpar->codec_id == AV_CODEC_ID_VORBIS)
            m_streamIndex = static_cast<int>(i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    if (m_streamIndex < 0)
        return false;
    const AVStream* stream = format->streams[m_streamIndex];
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_VORBIS);
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!codec || !m_codec || avcodec_parameters_to_context(m_codec.get(), stream->codecpar) < 0)
        return false;
    m_codec->thread_count = 1;
    m_codec->pkt_timebase = stream->time_base;
    // Trimming the end by FFmpeg's reckoning loses or keeps frames libvorbis does not (it counts
    // the first packet's duration): the last granule position trims instead.
    m_codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (avcodec_open2(m_codec.get(), codec, nullptr) < 0)
        return false;
    // read() takes the planes as floats and divides the work by channel, so any other sample
    // format or an empty layout is refused here.
    if (m_codec->sample_fmt != AV_SAMPLE_FMT_FLTP || m_codec->ch_layout.nb_channels < 1 ||
        m_codec->sample_rate <= 0)
        return false;
    m_channels = m_codec->ch_layout.nb_channels;
    m_sampleRate = static_cast<unsigned>(m_codec->sample_rate);
    return true;
}

bool VorbisReader::nextFrame()
{
    for (;;) {
        // Frames are taken out before a packet is sent: the decoder is given more once it answers
        // EAGAIN, so the sends below do not meet a full one.
        const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (received == 0) {
            // Side data may move this forward: 128 samples to skip in a frame of 1024 leave 896 to
            // hand out. The skip is capped at the frame's size.
            m_frameOffset = 0;
            if (m_frame->format != AV_SAMPLE_FMT_FLTP ||
                m_frame->ch_layout.nb_channels != m_channels) {
                // read() indexes planes by m_channels, so a frame with another channel count
                // cannot be used.
                av_frame_unref(m_frame.get());
                continue;
            }
            // A stream that starts part-way (its first granule position says so) drops the
            // frames before its start, as libvorbis does; the end is ours to trim.
            if (const AVFrameSideData* skip =
                    av_frame_get_side_data(m_frame.get(), AV_FRAME_DATA_SKIP_SAMPLES);
                skip && skip->size >= 4)
                m_frameOffset = static_cast<int>(
                    std::min<uint32_t>(AV_RL32(skip->data), uint32_t(m_frame->nb_samples)));
            return true;
        }
        if (received == AVERROR_EOF)
            return false;
        if (received != AVERROR(EAGAIN))
            return false;
        // A decoder that still wants input after the flush has nothing more to give; going on
        // would read past the end again.
        if (m_flushed)
            return false;
        const int read = av_read_frame(m_format.get(), m_packet.get());
        // End of file and read errors are handled alike: the null packet starts draining, and the
        // frames the decoder still holds come out in later passes.
        if (read < 0) {
            m_flushed = true;
            avcodec_send_packet(m_codec.get(), nullptr);
            continue;
        }
        if (m_packet->stream_index == m_streamIndex) {
            // A damaged packet costs its own frames only.
            avcodec_send_packet(m_codec.get(), m_packet.get());
        }
        // Releases packets of other streams as well; av_read_frame() would overwrite the reference
        // and leak it.
        av_packet_unref(m_packet.get());
    }
}

int VorbisReader::read(float* interleaved, int capacityFrames)
{
    int produced = 0;
    const auto channels = static_cast<size_t>(m_channels);
    while (produced < capacityFrames && !m_ended) {
        // A length of 0 is unknown, and the decoder's own end decides then. m_ended stays set, so
        // later calls return 0 without touching the decoder.
        if (m_length > 0 && m_delivered >= m_length) {
            m_ended = true;
            break;
        }
        // Also true on the first call, as a newly allocated frame has 0 samples.
        if (m_frameOffset >= m_frame->nb_samples) {
            av_frame_unref(m_frame.get());
            if (!nextFrame()) {
                m_ended = true;
                break;
            }
            // Checks again before copying, since the new frame may be skipped as a whole.
            continue;
        }
        // The smallest of three limits: with 1024 samples in the frame, room for 4096 and 600 left
        // of the link, 600 are copied and the next pass ends the stream.
        int64_t count = std::min(m_frame->nb_samples - m_frameOffset, capacityFrames - produced);
        if (m_length > 0)
            count = std::min<int64_t>(count, static_cast<int64_t>(m_length - m_delivered));
        float* out = interleaved + static_cast<size_t>(produced) * channels;
        // extended_data also reaches the planes beyond the eight that fit in the frame's data
        // array.
        auto plane = [&](size_t c) {
            return reinterpret_cast<const float*>(m_frame->extended_data[c]) + m_frameOffset;
        };
        // Mono and stereo, nearly every file, in loops the compiler turns into vector code.
        if (channels == 1) {
            std::copy_n(plane(0), count, out);
        } else if (channels == 2) {
            const float* left = plane(0);
            const float* right = plane(1);
            for (int64_t i = 0; i < count; ++i) {
                out[2 * i] = left[i];
                out[2 * i + 1] = right[i];
            }
        } else {
            // Sample i of channel c lands at i * channels + c: with 6 channels, sample 2 of
            // channel 4 is float 16.
            for (size_t c = 0; c < channels; ++c) {
                const float* from = plane(c);
                for (int64_t i = 0; i < count; ++i)
                    out[static_cast<size_t>(i) * channels + c] = from[i];
            }
        }
        m_frameOffset += static_cast<int>(count);
        produced += static_cast<int>(count);
        m_delivered += static_cast<uint64_t>(count);
    }
    return produced;
}
