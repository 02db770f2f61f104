#include "vorbisreader.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr int ioBufferBytes = 64 * 1024;
// An Ogg page is at most 27 + 255 + 255 x 255 bytes.
constexpr int64_t maxPageBytes = 65307;

int readPacket(void* opaque, uint8_t* buffer, int size)
{
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
        if (got > 0)
            return static_cast<int>(got);
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekTo(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        // By seeking, not fstat: the allow-list refuses fstat.
        const off_t here = lseek(fd, 0, SEEK_CUR);
        const off_t end = lseek(fd, 0, SEEK_END);
        if (here < 0 || end < 0 || lseek(fd, here, SEEK_SET) < 0)
            return AVERROR(errno);
        return end;
    }
    const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// Up to size bytes from offset, read with the descriptor's position restored afterwards.
std::vector<uint8_t> readAt(int fd, off_t offset, size_t size)
{
    std::vector<uint8_t> bytes(size);
    const off_t resume = lseek(fd, 0, SEEK_CUR);
    size_t filled = 0;
    if (resume >= 0 && lseek(fd, offset, SEEK_SET) == offset) {
        while (filled < size) {
            const ssize_t got = ::read(fd, bytes.data() + filled, size - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += static_cast<size_t>(got);
        }
    }
    if (resume >= 0)
        lseek(fd, resume, SEEK_SET);
    bytes.resize(filled);
    return bytes;
}

// The length of the whole page that starts at offset in bytes, 0 when it is not one.
size_t pageLength(const std::vector<uint8_t>& bytes, size_t offset)
{
    if (offset + 27 > bytes.size() || std::memcmp(bytes.data() + offset, "OggS", 4) != 0 ||
        bytes[offset + 4] != 0)
        return 0;
    const size_t segments = bytes[offset + 26];
    if (offset + 27 + segments > bytes.size())
        return 0;
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        length += bytes[offset + 27 + i];
    return offset + length <= bytes.size() ? length : 0;
}

// The serial number of the first Vorbis stream: the beginning-of-stream page whose packet is
// a Vorbis identification header. Absent when the file does not start with one.
std::optional<uint32_t> vorbisSerial(int fd)
{
    const std::vector<uint8_t> head = readAt(fd, 0, maxPageBytes);
    for (size_t at = 0, length; (length = pageLength(head, at)) > 0; at += length) {
        const uint8_t* page = head.data() + at;
        if (!(page[5] & 0x02))
            break;
        const size_t body = 27 + page[26];
        if (length >= body + 7 && std::memcmp(page + body, "\x01vorbis", 7) == 0)
            return AV_RL32(page + 14);
    }
    return std::nullopt;
}

// The granule position of the stream's last page, found in the file's last page-sized tail;
// 0 when that page says no packet ends on it (-1) or none is found. The same reading of the
// length as libvorbis makes: FFmpeg would fall back to an earlier page's.
uint64_t lastGranule(int fd, uint32_t serial)
{
    const off_t resume = lseek(fd, 0, SEEK_CUR);
    const off_t end = lseek(fd, 0, SEEK_END);
    if (resume < 0 || end <= 0 || lseek(fd, resume, SEEK_SET) != resume)
        return 0;
    const off_t start = std::max<off_t>(0, end - maxPageBytes);
    const std::vector<uint8_t> tail = readAt(fd, start, static_cast<size_t>(end - start));
    for (size_t at = tail.size(); at-- > 0;) {
        if (pageLength(tail, at) == 0 || AV_RL32(tail.data() + at + 14) != serial)
            continue;
        const uint64_t granule = AV_RL64(tail.data() + at + 6);
        return granule == UINT64_MAX ? 0 : granule;
    }
    return 0;
}

} // namespace

std::unique_ptr<VorbisReader> VorbisReader::open(int fd)
{
    std::unique_ptr<VorbisReader> reader(new VorbisReader(fd));
    if (!reader->setUp())
        return nullptr;
    return reader;
}

VorbisReader::VorbisReader(int fd) : m_fd(fd) {}

VorbisReader::~VorbisReader()
{
    // The demuxer reads through m_io until it is closed.
    m_format.reset();
    m_io.reset();
    ::close(m_fd);
}

bool VorbisReader::setUp()
{
    if (m_fd < 0 || !m_packet || !m_frame)
        return false;
    auto* buffer = static_cast<uint8_t*>(av_malloc(ioBufferBytes));
    if (!buffer)
        return false;
    m_io.reset(avio_alloc_context(buffer, ioBufferBytes, 0, &m_fd, readPacket, nullptr, seekTo));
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
    m_format.reset(format);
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
    if (m_codec->sample_fmt != AV_SAMPLE_FMT_FLTP || m_codec->ch_layout.nb_channels < 1 ||
        m_codec->sample_rate <= 0)
        return false;
    m_channels = m_codec->ch_layout.nb_channels;
    m_sampleRate = static_cast<unsigned>(m_codec->sample_rate);

    if (const std::optional<uint32_t> serial = vorbisSerial(m_fd))
        m_length = lastGranule(m_fd, *serial);
    return true;
}

bool VorbisReader::nextFrame()
{
    for (;;) {
        const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (received == 0) {
            m_frameOffset = 0;
            if (m_frame->format != AV_SAMPLE_FMT_FLTP ||
                m_frame->ch_layout.nb_channels != m_channels) {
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
        if (m_flushed)
            return false;
        const int read = av_read_frame(m_format.get(), m_packet.get());
        if (read < 0) {
            m_flushed = true;
            avcodec_send_packet(m_codec.get(), nullptr);
            continue;
        }
        if (m_packet->stream_index == m_streamIndex) {
            // A damaged packet costs its own frames only.
            avcodec_send_packet(m_codec.get(), m_packet.get());
        }
        av_packet_unref(m_packet.get());
    }
}

int VorbisReader::read(float* interleaved, int capacityFrames)
{
    int produced = 0;
    const auto channels = static_cast<size_t>(m_channels);
    while (produced < capacityFrames && !m_ended) {
        if (m_length > 0 && m_delivered >= m_length) {
            m_ended = true;
            break;
        }
        if (m_frameOffset >= m_frame->nb_samples) {
            av_frame_unref(m_frame.get());
            if (!nextFrame()) {
                m_ended = true;
                break;
            }
            continue;
        }
        int64_t count = std::min(m_frame->nb_samples - m_frameOffset, capacityFrames - produced);
        if (m_length > 0)
            count = std::min<int64_t>(count, static_cast<int64_t>(m_length - m_delivered));
        float* out = interleaved + static_cast<size_t>(produced) * channels;
        for (size_t c = 0; c < channels; ++c) {
            const float* plane =
                reinterpret_cast<const float*>(m_frame->extended_data[c]) + m_frameOffset;
            for (int64_t i = 0; i < count; ++i)
                out[static_cast<size_t>(i) * channels + c] = plane[i];
        }
        m_frameOffset += static_cast<int>(count);
        produced += static_cast<int>(count);
        m_delivered += static_cast<uint64_t>(count);
    }
    return produced;
}
