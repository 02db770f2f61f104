#include "audiofile.h"

#include "ffmpegptr.h"

#include <QFileInfo>
#include <QLoggingCategory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcAudioFile, "tolvane.audio.file", QtCriticalMsg)

namespace {

QString avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Bits per sample of the source itself; lossy codecs have none.
int sourceBits(const AVCodecParameters* parameters, const AVCodecContext* codec)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    if (!descriptor || !(descriptor->props & AV_CODEC_PROP_LOSSLESS))
        return 0;
    for (int bits :
         {parameters->bits_per_raw_sample, codec->bits_per_raw_sample,
          parameters->bits_per_coded_sample, av_get_bits_per_sample(parameters->codec_id)}) {
        if (bits > 0)
            return bits;
    }
    return av_get_bytes_per_sample(codec->sample_fmt) * 8;
}

// Decoding is tolerant: a few broken packets are skipped, as players do, but a stream of
// nothing but errors ends in an error.
constexpr int maxConsecutiveErrors = 64;

} // namespace

struct AudioFile::Decoder {
    AVFormatContextPtr format;
    AVCodecContextPtr codec;
    AVPacketPtr packet{av_packet_alloc()};
    AVFramePtr frame{av_frame_alloc()};
    SwrContextPtr resampler;
    int resamplerFormat = -1;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    AudioFormat fileFormat;
    int64_t length = 0;
    double statedDuration = 0;
    int64_t position = 0;
    bool flushing = false;
    bool ended = false;

    // Decoded frames not yet handed out, planar.
    std::vector<std::vector<float>> pending;
    int64_t pendingOffset = 0;
    int64_t pendingCount = 0;

    int channels() const { return fileFormat.channelCount; }

    // Start of the frame in stream frames, or -1 when the decoder gave no timestamp.
    int64_t framePosition(const AVFrame* decoded) const
    {
        int64_t pts = decoded->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = decoded->pts;
        if (pts == AV_NOPTS_VALUE)
            return -1;
        if (stream->start_time != AV_NOPTS_VALUE)
            pts -= stream->start_time;
        return av_rescale_q(pts, stream->time_base, AVRational{1, codec->sample_rate});
    }

    bool convert(const AVFrame* decoded)
    {
        const int frames = decoded->nb_samples;
        const int channelCount = channels();
        for (auto& channel : pending) {
            if (channel.size() < static_cast<size_t>(frames))
                channel.resize(static_cast<size_t>(frames));
        }
        if (decoded->format == AV_SAMPLE_FMT_FLTP &&
            decoded->ch_layout.nb_channels == channelCount) {
            for (int c = 0; c < channelCount; ++c)
                std::memcpy(pending[static_cast<size_t>(c)].data(), decoded->extended_data[c],
                            sizeof(float) * static_cast<size_t>(frames));
        } else {
            if (!resampler || resamplerFormat != decoded->format) {
                SwrContext* raw = nullptr;
                AVChannelLayout layout{};
                av_channel_layout_default(&layout, channelCount);
                AVChannelLayout inLayout{};
                if (decoded->ch_layout.nb_channels == channelCount)
                    av_channel_layout_copy(&inLayout, &decoded->ch_layout);
                else
                    av_channel_layout_default(&inLayout, channelCount);
                const int error = swr_alloc_set_opts2(
                    &raw, &layout, AV_SAMPLE_FMT_FLTP, codec->sample_rate, &inLayout,
                    static_cast<AVSampleFormat>(decoded->format), codec->sample_rate, 0, nullptr);
                av_channel_layout_uninit(&inLayout);
                av_channel_layout_uninit(&layout);
                resampler.reset(raw);
                if (error < 0 || swr_init(raw) < 0) {
                    resampler.reset();
                    return false;
                }
                resamplerFormat = decoded->format;
            }
            std::vector<uint8_t*> out(static_cast<size_t>(channelCount));
            for (int c = 0; c < channelCount; ++c)
                out[static_cast<size_t>(c)] =
                    reinterpret_cast<uint8_t*>(pending[static_cast<size_t>(c)].data());
            const int converted =
                swr_convert(resampler.get(), out.data(), frames,
                            const_cast<const uint8_t**>(decoded->extended_data), frames);
            if (converted < 0)
                return false;
            pendingOffset = 0;
            pendingCount = converted;
            return true;
        }
        pendingOffset = 0;
        pendingCount = frames;
        return true;
    }

    // Next decoded frame into `frame`; false at the end (ended set) or on error.
    bool receive(bool* error)
    {
        int errors = 0;
        while (true) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0)
                return true;
            if (received == AVERROR_EOF) {
                ended = true;
                return false;
            }
            if (received != AVERROR(EAGAIN)) {
                if (++errors > maxConsecutiveErrors) {
                    *error = true;
                    return false;
                }
                continue;
            }
            if (flushing) {
                ended = true;
                return false;
            }
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                // End of file, or a read error in a truncated file: play what was decoded.
                flushing = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == streamIndex) {
                const int sent = avcodec_send_packet(codec.get(), packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN) && ++errors > maxConsecutiveErrors) {
                    av_packet_unref(packet.get());
                    *error = true;
                    return false;
                }
                if (sent >= 0)
                    errors = 0;
            }
            av_packet_unref(packet.get());
        }
    }

    // Fills `pending`; false at the end or on error.
    bool decodeMore(bool* error)
    {
        while (!ended) {
            if (!receive(error))
                return false;
            const bool ok = convert(frame.get());
            av_frame_unref(frame.get());
            if (!ok) {
                *error = true;
                return false;
            }
            if (pendingCount > 0)
                return true;
        }
        return false;
    }

    template <typename Copy> ReadResult readFrames(int64_t maxFrames, Copy copy)
    {
        int64_t done = 0;
        bool error = false;
        while (done < maxFrames) {
            if (pendingCount == 0 && !decodeMore(&error))
                break;
            const int64_t n = std::min(pendingCount, maxFrames - done);
            copy(done, n);
            pendingOffset += n;
            pendingCount -= n;
            done += n;
        }
        position += done;
        if (done > 0)
            return {ReadStatus::Frames, done};
        return {error ? ReadStatus::Error : ReadStatus::EndOfStream, 0};
    }

    bool seek(int64_t target)
    {
        target = std::max<int64_t>(0, target);
        int64_t timestamp =
            av_rescale_q(target, AVRational{1, codec->sample_rate}, stream->time_base);
        if (stream->start_time != AV_NOPTS_VALUE)
            timestamp += stream->start_time;
        if (av_seek_frame(format.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(format.get(), streamIndex, timestamp,
                          AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0) {
            return false;
        }
        avcodec_flush_buffers(codec.get());
        flushing = false;
        ended = false;
        pendingCount = 0;
        pendingOffset = 0;
        // Decode from the key point before the target and drop frames up to it.
        bool error = false;
        while (true) {
            if (!receive(&error)) {
                position = target;
                return !error;
            }
            const int64_t start = framePosition(frame.get());
            const int64_t frames = frame->nb_samples;
            if (start >= 0 && start + frames <= target) {
                av_frame_unref(frame.get());
                continue;
            }
            const bool ok = convert(frame.get());
            av_frame_unref(frame.get());
            if (!ok)
                return false;
            if (start >= 0 && start < target) {
                const int64_t drop = std::min(target - start, pendingCount);
                pendingOffset += drop;
                pendingCount -= drop;
            }
            position = target;
            return true;
        }
    }
};

namespace {

// FFmpeg's own messages go to the logging category, off unless asked for.
void forwardLog(void*, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING || !lcAudioFile().isDebugEnabled())
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(nullptr, level, format, arguments, line, sizeof line, &prefix);
    qCDebug(lcAudioFile) << QByteArray(line).trimmed();
}

} // namespace

Result<std::unique_ptr<AudioFile>> AudioFile::open(const QString& path)
{
    using R = Result<std::unique_ptr<AudioFile>>;
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { av_log_set_callback(forwardLog); });
    const QFileInfo info(path);
    if (!info.isFile())
        return R::failure(AudioError::NotFound, QStringLiteral("no such file: %1").arg(path));

    auto decoder = std::make_unique<Decoder>();
    AVFormatContext* raw = nullptr;
    int error = avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (error < 0) {
        qCDebug(lcAudioFile) << path << avErrorText(error);
        return R::failure(AudioError::NotAudio, avErrorText(error));
    }
    decoder->format.reset(raw);
    AVFormatContext* format = raw;

    // The header alone describes most files fully; probing packets is slow (WAV) and needed only
    // for raw streams whose header leaves the rate or channels open.
    auto streamUsable = [&] {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* p = format->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE &&
                p->sample_rate > 0 && p->ch_layout.nb_channels > 0)
                return true;
        }
        return false;
    };
    if (!streamUsable()) {
        error = avformat_find_stream_info(format, nullptr);
        if (error < 0 || !streamUsable())
            return R::failure(AudioError::NotAudio, QStringLiteral("no audio stream"));
    }

    // Some demuxers (WAV) look for a hidden codec in the first packets, buffering up to the
    // probe size (5 MB by default) before the first read returns; 8 KB tells as well.
    format->probesize = 8192;

    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0)
        return R::failure(index == AVERROR_DECODER_NOT_FOUND ? AudioError::NoDecoder
                                                             : AudioError::NotAudio,
                          avErrorText(index));
    decoder->streamIndex = index;
    decoder->stream = format->streams[index];
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != index)
            format->streams[i]->discard = AVDISCARD_ALL;
    }

    decoder->codec.reset(avcodec_alloc_context3(codec));
    if (!decoder->codec ||
        avcodec_parameters_to_context(decoder->codec.get(), decoder->stream->codecpar) < 0)
        return R::failure(AudioError::NoDecoder, QStringLiteral("cannot set up the decoder"));
    decoder->codec->thread_count = 1;
    decoder->codec->pkt_timebase = decoder->stream->time_base;
    error = avcodec_open2(decoder->codec.get(), codec, nullptr);
    if (error < 0)
        return R::failure(AudioError::NoDecoder, avErrorText(error));
    if (decoder->codec->sample_rate <= 0 || decoder->codec->ch_layout.nb_channels <= 0)
        return R::failure(AudioError::NotAudio, QStringLiteral("no sample rate or channels"));

    AudioFormat& fileFormat = decoder->fileFormat;
    fileFormat.sampleRate = decoder->codec->sample_rate;
    fileFormat.channelCount = decoder->codec->ch_layout.nb_channels;
    fileFormat.bitsPerSample = sourceBits(decoder->stream->codecpar, decoder->codec.get());
    decoder->pending.resize(static_cast<size_t>(fileFormat.channelCount));

    // A length estimated from the bit rate is a guess, not a stated length.
    const bool guessed = format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (decoder->stream->duration != AV_NOPTS_VALUE && decoder->stream->duration > 0) {
        decoder->length = av_rescale_q(decoder->stream->duration, decoder->stream->time_base,
                                       AVRational{1, decoder->codec->sample_rate});
    } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        decoder->length = av_rescale_q(format->duration, AV_TIME_BASE_Q,
                                       AVRational{1, decoder->codec->sample_rate});
    }
    // CAF states its frame count in the data chunk; FFmpeg keeps it only as a packet count,
    // which for PCM in CAF is one frame a packet.
    if (decoder->length <= 0 && decoder->stream->nb_frames > 0 &&
        qstrcmp(format->iformat->name, "caf") == 0 &&
        av_get_bits_per_sample(decoder->stream->codecpar->codec_id) > 0)
        decoder->length = decoder->stream->nb_frames;
    if (decoder->length > 0)
        decoder->statedDuration = static_cast<double>(decoder->length) / fileFormat.sampleRate;
    if (guessed)
        decoder->length = 0;

    // A file whose first packet cannot be decoded is not audio we can play.
    bool decodeError = false;
    if (!decoder->decodeMore(&decodeError) && decodeError)
        return R::failure(AudioError::Corrupt, QStringLiteral("cannot decode"));
    if (decoder->pendingCount == 0 && decoder->ended && decoder->length <= 0)
        return R::failure(AudioError::Corrupt, QStringLiteral("no audio frames"));

    return std::unique_ptr<AudioFile>(new AudioFile(std::move(decoder)));
}

AudioFile::AudioFile(std::unique_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}

AudioFile::~AudioFile() = default;

const AudioFormat& AudioFile::fileFormat() const
{
    return m_decoder->fileFormat;
}

int64_t AudioFile::length() const
{
    return m_decoder->length;
}

double AudioFile::statedDuration() const
{
    return m_decoder->statedDuration;
}

int64_t AudioFile::position() const
{
    return m_decoder->position;
}

ReadResult AudioFile::read(AudioBuffer& buffer, int64_t maxFrames)
{
    Decoder& d = *m_decoder;
    const int channels = std::min(buffer.channelCount(), d.channels());
    maxFrames = std::min(maxFrames, buffer.frameCapacity());
    const ReadResult result = d.readFrames(maxFrames, [&](int64_t at, int64_t n) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(buffer.channel(c) + at,
                        d.pending[static_cast<size_t>(c)].data() + d.pendingOffset,
                        sizeof(float) * static_cast<size_t>(n));
    });
    buffer.setFrameLength(result.frames);
    return result;
}

ReadResult AudioFile::readInterleaved(float* out, int64_t maxFrames)
{
    Decoder& d = *m_decoder;
    const int channels = d.channels();
    return d.readFrames(maxFrames, [&](int64_t at, int64_t n) {
        for (int c = 0; c < channels; ++c) {
            const float* source = d.pending[static_cast<size_t>(c)].data() + d.pendingOffset;
            float* target = out + at * channels + c;
            for (int64_t i = 0; i < n; ++i)
                target[i * channels] = source[i];
        }
    });
}

bool AudioFile::seek(int64_t frame)
{
    return m_decoder->seek(frame);
}
