#include "lengthprobe.h"

#include "sourceinput.h"

#include <QByteArray>

#include <algorithm>

namespace {

// Containers whose audio is one chunk running from where the header ends to the end of the
// file, unless a stated size ends it sooner.
bool holdsOneDataChunk(const AVFormatContext* format)
{
    for (const char* name : {"wav", "w64", "aiff", "caf", "au"}) {
        if (qstrcmp(format->iformat->name, name) == 0)
            return true;
    }
    return false;
}

// Frames of PCM from dataStart to the end of the file, at the codec's rate; 0 when the codec
// has no fixed sample size.
int64_t framesToTheEnd(AVFormatContext* format, const AVCodecParameters* parameters,
                       int64_t dataStart)
{
    const int bits = av_get_exact_bits_per_sample(parameters->codec_id);
    const int64_t size = avio_size(format->pb);
    if (bits <= 0 || dataStart < 0 || size <= dataStart)
        return 0;
    return (size - dataStart) * 8 / (int64_t(bits) * parameters->ch_layout.nb_channels);
}

// The end of the stream's last packet, at the stream's rate, from the timestamps of packets near
// the end of the file, read by a demuxer of its own of the same kind; nothing is decoded. 0 when
// they tell nothing.
int64_t lastPacketEnd(const AVInputFormat* kind, const std::shared_ptr<const SourceFile>& file,
                      int streamIndex, int sampleRate)
{
    constexpr int64_t firstWindow = 256 * 1024;
    constexpr int64_t lastWindow = 4 * 1024 * 1024;
    constexpr int maxPackets = 100000;
    SourceInput input(file);
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return 0;
    raw->pb = input.context();
    if (avformat_open_input(&raw, nullptr, kind, nullptr) < 0)
        return 0;
    const AVFormatContextPtr format(raw);
    const int64_t size = avio_size(format->pb);
    if (streamIndex >= static_cast<int>(format->nb_streams) || size <= 0)
        return 0;
    const AVStream* stream = format->streams[streamIndex];
    const AVPacketPtr packet(av_packet_alloc());
    if (!packet)
        return 0;
    // Timestamps count from the stream's first packet, which sets its start time.
    int64_t start = AV_NOPTS_VALUE;
    for (int n = 0; n < maxPackets && start == AV_NOPTS_VALUE; ++n) {
        if (av_read_frame(format.get(), packet.get()) < 0)
            return 0;
        if (packet->stream_index == streamIndex)
            start = packet->pts;
        av_packet_unref(packet.get());
    }
    if (stream->start_time != AV_NOPTS_VALUE)
        start = stream->start_time;
    if (start == AV_NOPTS_VALUE)
        return 0;
    for (int64_t window = firstWindow; window <= lastWindow; window *= 4) {
        const int64_t from = std::max<int64_t>(0, size - window);
        if (av_seek_frame(format.get(), -1, from, AVSEEK_FLAG_BYTE) < 0)
            return 0;
        int64_t end = AV_NOPTS_VALUE;
        for (int n = 0; n < maxPackets && av_read_frame(format.get(), packet.get()) >= 0; ++n) {
            int64_t packetEnd = 0;
            if (packet->stream_index == streamIndex && packet->pts != AV_NOPTS_VALUE &&
                !__builtin_add_overflow(packet->pts, packet->duration, &packetEnd))
                end = std::max(end, packetEnd);
            av_packet_unref(packet.get());
        }
        if (end != AV_NOPTS_VALUE) {
            if (__builtin_sub_overflow(end, start, &end))
                return 0;
            return std::max<int64_t>(
                0, av_rescale_q(end, stream->time_base, AVRational{1, sampleRate}));
        }
        if (from == 0)
            return 0;
    }
    return 0;
}

} // namespace

namespace LengthProbe {

int64_t frames(AVFormatContext* format, int streamIndex, int sampleRate, int64_t dataStart,
               const std::shared_ptr<const SourceFile>& file)
{
    if (holdsOneDataChunk(format))
        return framesToTheEnd(format, format->streams[streamIndex]->codecpar, dataStart);
    return lastPacketEnd(format->iformat, file, streamIndex, sampleRate);
}

} // namespace LengthProbe
