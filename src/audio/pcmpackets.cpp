#include "pcmpackets.h"

#include "audiofile.h"
#include "channellayout.h"
#include "ffmpegptr.h"
#include "sourceinput.h"

#include <QFile>

#include <algorithm>
#include <optional>

namespace {

using SampleMagnitude::Format;

constexpr int64_t packetBytes = 256 * 1024;

std::optional<Format> formatOf(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_PCM_U8:
        return Format::U8;
    case AV_CODEC_ID_PCM_S16LE:
        return Format::S16LE;
    case AV_CODEC_ID_PCM_S16BE:
        return Format::S16BE;
    case AV_CODEC_ID_PCM_S24LE:
        return Format::S24LE;
    case AV_CODEC_ID_PCM_S24BE:
        return Format::S24BE;
    case AV_CODEC_ID_PCM_S32LE:
        return Format::S32LE;
    case AV_CODEC_ID_PCM_S32BE:
        return Format::S32BE;
    case AV_CODEC_ID_PCM_F32LE:
        return Format::F32LE;
    case AV_CODEC_ID_PCM_F32BE:
        return Format::F32BE;
    case AV_CODEC_ID_PCM_F64LE:
        return Format::F64LE;
    case AV_CODEC_ID_PCM_F64BE:
        return Format::F64BE;
    default:
        return std::nullopt;
    }
}

// Containers whose packets are their one data chunk cut in pieces, nothing trimmed or reordered.
bool cutsOneDataChunk(const AVFormatContext* format)
{
    for (const char* name : {"wav", "w64", "aiff", "caf", "au"}) {
        if (qstrcmp(format->iformat->name, name) == 0)
            return true;
    }
    return false;
}

} // namespace

struct PcmPackets::Demuxer {
    // Declared before the demuxer, which reads through it and so goes first.
    std::unique_ptr<SourceInput> input;
    AVFormatContextPtr format;
    AVPacketPtr packet{av_packet_alloc()};
    AVStream* stream = nullptr;
    Format sampleFormat = Format::S16LE;
    int channels = 0;
    int64_t frameBytes = 0;
    bool holding = false; // packet holds data
    // The current block, and what follows it in the packet, in frames.
    int64_t blockStart = 0;
    int64_t blockFrames = 0;
    int64_t packetFrames = 0;

    void release()
    {
        if (holding)
            av_packet_unref(packet.get());
        holding = false;
        blockStart = blockFrames = packetFrames = 0;
    }

    // The next packet of the stream; false at the end or a read error.
    bool readPacket()
    {
        release();
        while (av_read_frame(format.get(), packet.get()) >= 0) {
            if (packet->stream_index == stream->index && packet->size >= frameBytes) {
                holding = true;
                // A trailing part of a frame is dropped, as the decoder drops it.
                packetFrames = packet->size / frameBytes;
                return true;
            }
            av_packet_unref(packet.get());
        }
        return false;
    }

    // Where the packet read last starts, in frames from the stream's start; -1 when unknown.
    int64_t packetPosition() const
    {
        int64_t pts = packet->pts;
        if (pts == AV_NOPTS_VALUE)
            return -1;
        if (stream->start_time != AV_NOPTS_VALUE &&
            __builtin_sub_overflow(pts, stream->start_time, &pts))
            return -1;
        return av_rescale_q(pts, stream->time_base, AVRational{1, stream->codecpar->sample_rate});
    }
};

std::unique_ptr<PcmPackets> PcmPackets::open(const QString& path)
{
    return open(SourceFile::open(path));
}

std::unique_ptr<PcmPackets> PcmPackets::open(std::shared_ptr<const SourceFile> file)
{
    try {
        if (!file)
            return nullptr;
        auto demuxer = std::make_unique<Demuxer>();
        demuxer->input = std::make_unique<SourceInput>(file);
        // Packets of 4 KB (the WAV and W64 demuxers' own size) cost more to hand over than to
        // look at; the same bytes in fewer packets are the same frames.
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "max_size", packetBytes, 0);
        int error = 0;
        demuxer->format = demuxer->input->openDemuxer(QFile::encodeName(file->path()).constData(),
                                                      nullptr, &options, &error);
        // Left with the options no demuxer took.
        const AVDictionaryPtr unused(options);
        if (!demuxer->format)
            return nullptr;
        AVFormatContext* raw = demuxer->format.get();
        // As AudioFile: the WAV demuxer would buffer its default probe size before a first read.
        raw->probesize = 8192;
        if (!cutsOneDataChunk(raw) || !demuxer->packet)
            return nullptr;
        const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0)
            return nullptr;
        AVStream* stream = raw->streams[index];
        const AVCodecParameters* parameters = stream->codecpar;
        const std::optional<Format> format = formatOf(parameters->codec_id);
        const int channels = parameters->ch_layout.nb_channels;
        if (!format || channels < 1 || channels > AudioFile::maxChannels ||
            parameters->sample_rate <= 0 || parameters->sample_rate > AudioFile::maxSampleRate ||
            !ChannelLayout::readAsItIs(parameters->ch_layout))
            return nullptr;
        for (unsigned i = 0; i < raw->nb_streams; ++i) {
            if (static_cast<int>(i) != index)
                raw->streams[i]->discard = AVDISCARD_ALL;
        }
        demuxer->stream = stream;
        demuxer->sampleFormat = *format;
        demuxer->channels = channels;
        demuxer->frameBytes = int64_t(SampleMagnitude::bytesPerSample(*format)) * channels;
        return std::unique_ptr<PcmPackets>(new PcmPackets(std::move(demuxer)));
    } catch (const std::exception&) {
        return nullptr;
    }
}

PcmPackets::PcmPackets(std::unique_ptr<Demuxer> demuxer) : m_demuxer(std::move(demuxer)) {}

PcmPackets::~PcmPackets()
{
    m_demuxer->release();
}

int PcmPackets::channelCount() const
{
    return m_demuxer->channels;
}

SampleMagnitude::Format PcmPackets::format() const
{
    return m_demuxer->sampleFormat;
}

int64_t PcmPackets::next(int64_t maxFrames)
{
    Demuxer& d = *m_demuxer;
    if (maxFrames <= 0)
        return 0;
    d.blockStart += d.blockFrames;
    d.blockFrames = 0;
    if (d.blockStart >= d.packetFrames && !d.readPacket())
        return 0;
    d.blockFrames = std::min(maxFrames, d.packetFrames - d.blockStart);
    return d.blockFrames;
}

bool PcmPackets::seek(int64_t frame)
{
    Demuxer& d = *m_demuxer;
    d.release();
    frame = std::max<int64_t>(0, frame);
    int64_t timestamp =
        av_rescale_q(frame, AVRational{1, d.stream->codecpar->sample_rate}, d.stream->time_base);
    if (d.stream->start_time != AV_NOPTS_VALUE &&
        __builtin_add_overflow(timestamp, d.stream->start_time, &timestamp))
        return false;
    if (av_seek_frame(d.format.get(), d.stream->index, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // PCM lands on the frame asked for; a container that lands before it is read up to it.
    while (d.readPacket()) {
        const int64_t start = d.packetPosition();
        if (start < 0 || start > frame)
            return false;
        if (start + d.packetFrames > frame) {
            d.blockStart = frame - start;
            return true;
        }
    }
    return false;
}

float PcmPackets::largestMagnitude(int64_t from, int64_t to, float peak) const
{
    const Demuxer& d = *m_demuxer;
    const uint8_t* at = d.packet->data + (d.blockStart + from) * d.frameBytes;
    return SampleMagnitude::largest(d.sampleFormat, at, (to - from) * d.channels, peak);
}
