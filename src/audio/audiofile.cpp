#include "audiofile.h"

#include "channellayout.h"
#include "ffmpegptr.h"
#include "growingfile.h"

#include <QFileInfo>
#include <QLoggingCategory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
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

// The format SampleMagnitude reads samples of this decoder format in, packed or planar; absent
// for the formats it does not read.
std::optional<SampleMagnitude::Format> magnitudeFormat(int format)
{
    using F = SampleMagnitude::Format;
    constexpr bool little = std::endian::native == std::endian::little;
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
    case AV_SAMPLE_FMT_U8:
        return F::U8;
    case AV_SAMPLE_FMT_S16:
        return little ? F::S16LE : F::S16BE;
    case AV_SAMPLE_FMT_S32:
        return little ? F::S32LE : F::S32BE;
    case AV_SAMPLE_FMT_FLT:
        return little ? F::F32LE : F::F32BE;
    case AV_SAMPLE_FMT_DBL:
        return little ? F::F64LE : F::F64BE;
    default:
        return std::nullopt;
    }
}

// Decoding is tolerant: a few broken packets are skipped, as players do, but a stream of
// nothing but errors ends in an error.
constexpr int maxConsecutiveErrors = 64;

} // namespace

namespace {

// The AVIO reader of a growing file: reads wait for the writer, the size is known once it has
// finished.
struct GrowingInput {
    std::shared_ptr<GrowingFile> file;
    int64_t position = 0;
    bool writerFailed = false; // what is written cannot be trusted to be the audio

    static int read(void* opaque, uint8_t* buffer, int size)
    {
        auto* input = static_cast<GrowingInput*>(opaque);
        const int64_t available = input->file->waitForBytes(input->position + 1);
        if (available < 0) {
            input->writerFailed = true;
            return AVERROR(EIO);
        }
        if (available <= input->position)
            return AVERROR_EOF;
        const auto wanted =
            static_cast<size_t>(std::min<int64_t>(size, available - input->position));
        for (;;) {
            const ssize_t got = pread(input->file->descriptor(), buffer, wanted, input->position);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return got == 0 ? AVERROR_EOF : AVERROR(errno);
            input->position += got;
            return static_cast<int>(got);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* input = static_cast<GrowingInput*>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE || whence == SEEK_END) {
            // Known only once the writer has finished; the CAF header says "to the end".
            const int64_t size = input->file->finalSize();
            if (size < 0)
                return AVERROR(ENOSYS);
            if (whence == AVSEEK_SIZE)
                return size;
            offset += size;
        } else if (whence == SEEK_CUR) {
            offset += input->position;
        } else if (whence != SEEK_SET) {
            return AVERROR(EINVAL);
        }
        if (offset < 0)
            return AVERROR(EINVAL);
        input->position = offset;
        return offset;
    }
};

struct AVIOContextFreer {
    void operator()(AVIOContext* context) const
    {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};

} // namespace

struct AudioFile::Decoder {
    // Declared before the demuxer, which reads through them and so goes first.
    std::unique_ptr<GrowingInput> growing;
    std::unique_ptr<AVIOContext, AVIOContextFreer> io;
    std::shared_ptr<const void> lease;
    AVFormatContextPtr format;
    AVCodecContextPtr codec;
    AVPacketPtr packet{av_packet_alloc()};
    AVFramePtr frame{av_frame_alloc()};
    SwrContextPtr resampler;
    int resamplerFormat = -1;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    AudioFormat fileFormat;
    int readRate = 0;
    // Read-rate frames a seek starts decoding ahead of its target and drops: a lossy decoder
    // builds each frame on those before it (the transform's overlap, MP3's bit reservoir), and
    // its first frames after a jump come out wrong or silent.
    int64_t seekPreroll = 0;
    int64_t length = 0;
    double statedDuration = 0;
    int64_t position = 0;
    // False after a seek that met the end before it found a frame: the position is a guess.
    bool positionKnown = true;
    std::optional<int64_t> measuredLength;
    // A seek into what the writer of a growing file has not reached yet: made by the first
    // read, since finding the frame means reading there.
    std::optional<int64_t> deferredSeek;
    bool flushing = false;
    bool ended = false;
    bool drained = false; // the resampler has handed over what it held at the end

    // Decoded frames not yet handed out, at the read rate: where each channel's plane starts
    // (all in the first for a packed format), in pendingFormat. They lie in the decoder's own
    // frame (held) when they needed no conversion, else in `converted`, as float planes.
    std::vector<const uint8_t*> pending;
    int pendingFormat = AV_SAMPLE_FMT_FLTP;
    int64_t pendingOffset = 0;
    int64_t pendingCount = 0;
    AVFramePtr held{av_frame_alloc()};
    std::vector<std::vector<float>> converted;
    std::vector<uint8_t*> planes;
    // A reader takes the samples as the decoder gives them (readDecoded): formats other than
    // float planes are held unconverted too, when converting would not change them but to float.
    bool keepsFormat = false;

    int channels() const { return fileFormat.channelCount; }
    bool resampling() const { return readRate != codec->sample_rate; }

    // Start of the frame in read-rate frames, absent when the decoder gave no usable timestamp.
    // Before 0 for the frames an encoder's priming or Opus's pre-skip leaves out of the audio.
    std::optional<int64_t> framePosition(const AVFrame* decoded) const
    {
        int64_t pts = decoded->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = decoded->pts;
        if (pts == AV_NOPTS_VALUE)
            return std::nullopt;
        if (stream->start_time != AV_NOPTS_VALUE &&
            __builtin_sub_overflow(pts, stream->start_time, &pts))
            return std::nullopt;
        return av_rescale_q(pts, stream->time_base, AVRational{1, readRate});
    }

    void reserve(int64_t frames)
    {
        for (auto& channel : converted) {
            if (channel.size() < static_cast<size_t>(frames))
                channel.resize(static_cast<size_t>(frames));
        }
    }

    // Makes the decoded frame the pending one, taking it over (decoded is left empty) when it
    // needs no conversion.
    bool convert(AVFrame* decoded)
    {
        av_frame_unref(held.get());
        const int frames = decoded->nb_samples;
        const int channelCount = channels();
        const bool asItIs = !resampling() && decoded->ch_layout.nb_channels == channelCount &&
                            (decoded->format == AV_SAMPLE_FMT_FLTP ||
                             (keepsFormat && magnitudeFormat(decoded->format) &&
                              ChannelLayout::readAsItIs(decoded->ch_layout)));
        if (asItIs) {
            av_frame_move_ref(held.get(), decoded);
            const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(held->format));
            for (int c = 0; c < channelCount; ++c)
                pending[static_cast<size_t>(c)] = held->extended_data[planar ? c : 0];
            pendingFormat = held->format;
            pendingOffset = 0;
            pendingCount = frames;
            return true;
        }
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
                &raw, &layout, AV_SAMPLE_FMT_FLTP, readRate, &inLayout,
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
        return resample(const_cast<const uint8_t**>(decoded->extended_data), frames);
    }

    // Runs the resampler on frames input frames into `pending`; no input drains it.
    bool resample(const uint8_t** input, int frames)
    {
        const int capacity = swr_get_out_samples(resampler.get(), frames);
        if (capacity < 0)
            return false;
        reserve(capacity);
        for (size_t c = 0; c < planes.size(); ++c) {
            planes[c] = reinterpret_cast<uint8_t*>(converted[c].data());
            pending[c] = planes[c];
        }
        pendingFormat = AV_SAMPLE_FMT_FLTP;
        const int made = swr_convert(resampler.get(), planes.data(), capacity, input, frames);
        if (made < 0)
            return false;
        pendingOffset = 0;
        pendingCount = made;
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
            if (read < 0 && growing && growing->writerFailed) {
                *error = true;
                return false;
            }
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
                break;
            const bool ok = convert(frame.get());
            av_frame_unref(frame.get());
            if (!ok) {
                *error = true;
                return false;
            }
            if (pendingCount > 0)
                return true;
        }
        // The resampler's filter still holds the last few frames.
        if (ended && resampler && resampling() && !drained) {
            drained = true;
            if (resample(nullptr, 0) && pendingCount > 0)
                return true;
        }
        return false;
    }

    // decodeMore() for a read: memory a damaged stream asks for and cannot get is an error.
    bool decodeMoreForRead(bool* error) noexcept
    {
        try {
            return decodeMore(error);
        } catch (const std::exception& exception) {
            qCDebug(lcAudioFile) << "decoding failed:" << exception.what();
            *error = true;
            return false;
        }
    }

    // Makes a seek the first read of a growing file waited for; false when it fails.
    bool seekDeferred()
    {
        if (!deferredSeek)
            return true;
        const int64_t target = *deferredSeek;
        deferredSeek.reset();
        return seek(target);
    }

    // The pending frames as float planes, for a read that wants floats after one that took them
    // as the decoder gave them; they were held without resampling, so they stay frame for frame.
    bool pendingAsFloats() noexcept
    {
        keepsFormat = false;
        if (pendingCount == 0 || pendingFormat == AV_SAMPLE_FMT_FLTP)
            return true;
        const int64_t offset = pendingOffset;
        const int64_t count = pendingCount;
        av_frame_move_ref(frame.get(), held.get());
        bool ok = false;
        try {
            ok = convert(frame.get()) && pendingCount == offset + count;
        } catch (const std::exception& exception) {
            qCDebug(lcAudioFile) << "decoding failed:" << exception.what();
        }
        av_frame_unref(frame.get());
        if (!ok) {
            pendingCount = 0;
            return false;
        }
        pendingOffset = offset;
        pendingCount = count;
        return true;
    }

    // Float planes at the pending offset.
    const float* pendingChannel(int channel) const
    {
        return reinterpret_cast<const float*>(pending[static_cast<size_t>(channel)]) +
               pendingOffset;
    }

    template <typename Copy> ReadResult readFrames(int64_t maxFrames, Copy copy)
    {
        if (!seekDeferred() || !pendingAsFloats())
            return {ReadStatus::Error, 0};
        int64_t done = 0;
        bool error = false;
        while (done < maxFrames) {
            if (pendingCount == 0 && !decodeMoreForRead(&error))
                break;
            const int64_t n = std::min(pendingCount, maxFrames - done);
            copy(done, n);
            pendingOffset += n;
            pendingCount -= n;
            done += n;
        }
        position += done;
        // Short of what was asked: the end of the audio, or an error that ends it.
        if (done < maxFrames && positionKnown)
            measuredLength = position;
        if (done > 0)
            return {ReadStatus::Frames, done};
        return {error ? ReadStatus::Error : ReadStatus::EndOfStream, 0};
    }

    bool seek(int64_t target)
    {
        target = std::max<int64_t>(0, target);
        int64_t timestamp = av_rescale_q(std::max<int64_t>(0, target - seekPreroll),
                                         AVRational{1, readRate}, stream->time_base);
        if (stream->start_time != AV_NOPTS_VALUE &&
            __builtin_add_overflow(timestamp, stream->start_time, &timestamp))
            return false;
        if (av_seek_frame(format.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(format.get(), streamIndex, timestamp,
                          AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0) {
            return false;
        }
        avcodec_flush_buffers(codec.get());
        // A fresh resampler: its filter must not blend the old place into the new one.
        resampler.reset();
        resamplerFormat = -1;
        drained = false;
        flushing = false;
        ended = false;
        pendingCount = 0;
        pendingOffset = 0;
        // Decode from the key point before the target and drop frames up to it.
        bool error = false;
        std::optional<int64_t> lastEnd; // end of the last frame dropped, when it had a timestamp
        while (true) {
            if (!receive(&error)) {
                // The audio ends before the target: where it ends is known when a frame with a
                // timestamp came before.
                positionKnown = !error && lastEnd && *lastEnd >= 0;
                position = positionKnown ? *lastEnd : target;
                if (positionKnown)
                    measuredLength = *lastEnd;
                return !error;
            }
            const std::optional<int64_t> start = framePosition(frame.get());
            const int64_t frames = av_rescale(frame->nb_samples, readRate, codec->sample_rate);
            if (start && *start + frames <= target) {
                lastEnd = *start + frames;
                av_frame_unref(frame.get());
                continue;
            }
            const bool ok = convert(frame.get());
            av_frame_unref(frame.get());
            if (!ok)
                return false;
            if (start && *start < target) {
                const int64_t drop = std::min(target - *start, pendingCount);
                pendingOffset += drop;
                pendingCount -= drop;
            }
            position = target;
            positionKnown = true;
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

// Frames at the codec's rate that a lossy decoder needs before a seek's target to give what a
// read from the start gives there. MP3 may reach back 511 bytes into earlier frames, eight of
// them at its lowest bit rates; transform codecs need the frame before; Opus states its own.
int64_t seekPrerollAtCodecRate(const AVCodecParameters* parameters, int codecRate)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    if (!descriptor || !(descriptor->props & AV_CODEC_PROP_LOSSY))
        return 0;
    constexpr int64_t framesBack = 10;
    const int64_t frameSize = parameters->frame_size > 0 ? parameters->frame_size : 4096;
    const int64_t stated = parameters->seek_preroll > 0 ? parameters->seek_preroll : 0;
    // A hostile header's frame size must not make every seek a decode from the start.
    return std::min<int64_t>(std::max(framesBack * frameSize, stated), 2 * int64_t(codecRate));
}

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
// the end of the file; nothing is decoded. 0 when they tell nothing.
int64_t lastPacketEnd(const QByteArray& path, int streamIndex, int sampleRate)
{
    constexpr int64_t firstWindow = 256 * 1024;
    constexpr int64_t lastWindow = 4 * 1024 * 1024;
    constexpr int maxPackets = 100000;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.constData(), nullptr, nullptr) < 0)
        return 0;
    const AVFormatContextPtr format(raw);
    const int64_t size = avio_size(format->pb);
    if (streamIndex >= static_cast<int>(format->nb_streams) || size <= 0)
        return 0;
    const AVStream* stream = format->streams[streamIndex];
    const AVPacketPtr packet(av_packet_alloc());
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

// The highest whole fraction of rate that is at most limit (no limit when 0).
int readRateFor(int rate, int limit)
{
    if (limit <= 0 || rate <= limit)
        return rate;
    const int divisor = (rate + limit - 1) / limit;
    return rate / divisor;
}

Result<bool> setUp(AudioFile::Decoder& decoder, const QString& path, int maxReadRate);

// Pays out what FFmpeg or we ask for and cannot get as a failure of this file only.
Result<std::unique_ptr<AudioFile>> failed(const QString& path, const std::exception& error)
{
    qCDebug(lcAudioFile) << path << error.what();
    return Result<std::unique_ptr<AudioFile>>::failure(AudioError::Corrupt,
                                                       QString::fromUtf8(error.what()));
}

} // namespace

Result<std::unique_ptr<AudioFile>> AudioFile::open(const QString& path, int maxReadRate)
{
    using R = Result<std::unique_ptr<AudioFile>>;
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { av_log_set_callback(forwardLog); });
    const QFileInfo info(path);
    if (!info.isFile())
        return R::failure(AudioError::NotFound, QStringLiteral("no such file: %1").arg(path));
    try {
        auto decoder = std::make_unique<Decoder>();
        const Result<bool> ready = setUp(*decoder, path, maxReadRate);
        if (!ready)
            return R::failure(ready.error(), ready.errorText());
        return std::unique_ptr<AudioFile>(new AudioFile(std::move(decoder)));
    } catch (const std::exception& error) {
        return failed(path, error);
    }
}

Result<std::unique_ptr<AudioFile>> AudioFile::openGrowing(std::shared_ptr<GrowingFile> file,
                                                          int maxReadRate)
{
    using R = Result<std::unique_ptr<AudioFile>>;
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { av_log_set_callback(forwardLog); });
    const QString name = QStringLiteral("(file being written)");
    if (!file)
        return R::failure(AudioError::NotFound, name);
    try {
        auto decoder = std::make_unique<Decoder>();
        decoder->growing = std::make_unique<GrowingInput>();
        decoder->growing->file = std::move(file);
        constexpr int bufferBytes = 64 * 1024;
        auto* buffer = static_cast<uint8_t*>(av_malloc(bufferBytes));
        if (!buffer)
            throw std::bad_alloc();
        decoder->io.reset(avio_alloc_context(buffer, bufferBytes, 0, decoder->growing.get(),
                                             GrowingInput::read, nullptr, GrowingInput::seek));
        if (!decoder->io) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        const Result<bool> ready = setUp(*decoder, name, maxReadRate);
        if (!ready)
            return R::failure(ready.error(), ready.errorText());
        return std::unique_ptr<AudioFile>(new AudioFile(std::move(decoder)));
    } catch (const std::exception& error) {
        return failed(name, error);
    }
}

namespace {

// Opens path into decoder, with the first frames decoded.
Result<bool> setUp(AudioFile::Decoder& decoder, const QString& path, int maxReadRate)
{
    using R = Result<bool>;
    const QByteArray fileName = QFile::encodeName(path);
    AVFormatContext* raw = nullptr;
    const AVInputFormat* forced = nullptr;
    if (decoder.io) {
        raw = avformat_alloc_context();
        if (!raw)
            throw std::bad_alloc();
        raw->pb = decoder.io.get();
        // What the cache writes, and nothing else.
        forced = av_find_input_format("caf");
    }
    int error =
        avformat_open_input(&raw, decoder.io ? nullptr : fileName.constData(), forced, nullptr);
    if (error < 0) {
        qCDebug(lcAudioFile) << path << avErrorText(error);
        return R::failure(AudioError::NotAudio, avErrorText(error));
    }
    decoder.format.reset(raw);
    AVFormatContext* format = raw;
    // Where the header ends; for the one-chunk containers the audio starts here.
    const int64_t dataStart = avio_tell(format->pb);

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
    const bool probed = !streamUsable();
    if (probed) {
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
    decoder.streamIndex = index;
    decoder.stream = format->streams[index];
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != index)
            format->streams[i]->discard = AVDISCARD_ALL;
    }
    // Checked before the decoder sizes anything from them, and again after it has set up.
    auto outOfRange = [](int rate, int channels) {
        return rate > AudioFile::maxSampleRate || channels > AudioFile::maxChannels;
    };
    const AVCodecParameters* parameters = decoder.stream->codecpar;
    if (outOfRange(parameters->sample_rate, parameters->ch_layout.nb_channels))
        return R::failure(AudioError::Corrupt,
                          QStringLiteral("sample rate or channels out of range"));

    decoder.codec.reset(avcodec_alloc_context3(codec));
    if (!decoder.codec || avcodec_parameters_to_context(decoder.codec.get(), parameters) < 0)
        return R::failure(AudioError::NoDecoder, QStringLiteral("cannot set up the decoder"));
    decoder.codec->thread_count = 1;
    decoder.codec->pkt_timebase = decoder.stream->time_base;
    error = avcodec_open2(decoder.codec.get(), codec, nullptr);
    if (error < 0)
        return R::failure(AudioError::NoDecoder, avErrorText(error));
    const int codecRate = decoder.codec->sample_rate;
    const int channels = decoder.codec->ch_layout.nb_channels;
    if (codecRate <= 0 || channels <= 0)
        return R::failure(AudioError::NotAudio, QStringLiteral("no sample rate or channels"));
    if (outOfRange(codecRate, channels))
        return R::failure(AudioError::Corrupt,
                          QStringLiteral("sample rate or channels out of range"));

    AudioFormat& fileFormat = decoder.fileFormat;
    fileFormat.sampleRate = codecRate;
    fileFormat.channelCount = channels;
    fileFormat.bitsPerSample = sourceBits(parameters, decoder.codec.get());
    decoder.readRate = readRateFor(codecRate, maxReadRate);
    decoder.seekPreroll =
        av_rescale(seekPrerollAtCodecRate(parameters, codecRate), decoder.readRate, codecRate);
    decoder.pending.resize(static_cast<size_t>(channels));
    decoder.converted.resize(static_cast<size_t>(channels));
    decoder.planes.resize(static_cast<size_t>(channels));

    // In frames at the codec's rate first.
    int64_t length = 0;
    if (decoder.stream->duration != AV_NOPTS_VALUE && decoder.stream->duration > 0) {
        length = av_rescale_q(decoder.stream->duration, decoder.stream->time_base,
                              AVRational{1, codecRate});
    } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        length = av_rescale_q(format->duration, AV_TIME_BASE_Q, AVRational{1, codecRate});
    }
    // CAF states its frame count in the data chunk; FFmpeg keeps it only as a packet count,
    // which for PCM in CAF is one frame a packet.
    if (length <= 0 && decoder.stream->nb_frames > 0 &&
        qstrcmp(format->iformat->name, "caf") == 0 &&
        av_get_bits_per_sample(parameters->codec_id) > 0)
        length = decoder.stream->nb_frames;
    // A length the probe estimated from the bit rate is a guess, not a stated length.
    const bool guessed =
        length > 0 && probed && format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    // A file still being written will hold what its source states.
    if (decoder.growing)
        length = decoder.growing->file->statedFrames();
    // No length stated at all (a recording cut short or still being written when it was
    // copied, a FLAC encoder that did not go back to fill in its total): measure it.
    else if (length <= 0) {
        if (holdsOneDataChunk(format))
            length = framesToTheEnd(format, parameters, dataStart);
        else
            length = lastPacketEnd(fileName, index, codecRate);
    }
    length = av_rescale(length, decoder.readRate, codecRate);
    if (length > 0)
        decoder.statedDuration = static_cast<double>(length) / decoder.readRate;
    decoder.length = guessed ? 0 : length;

    // A file whose first packet cannot be decoded is not audio we can play.
    bool decodeError = false;
    if (!decoder.decodeMore(&decodeError) && decodeError)
        return R::failure(AudioError::Corrupt, QStringLiteral("cannot decode"));
    if (decoder.pendingCount == 0 && decoder.ended && decoder.length <= 0)
        return R::failure(AudioError::Corrupt, QStringLiteral("no audio frames"));
    return true;
}

} // namespace

AudioFile::AudioFile(std::unique_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}

AudioFile::~AudioFile() = default;

const AudioFormat& AudioFile::fileFormat() const
{
    return m_decoder->fileFormat;
}

int AudioFile::readRate() const
{
    return m_decoder->readRate;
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

namespace {

// True unless the frames up to end (at the read rate) lie beyond what the writer of a growing
// file has written so far.
bool writtenUpTo(const AudioFile::Decoder& decoder, int64_t end)
{
    if (!decoder.growing)
        return true;
    const int64_t written = decoder.growing->file->framesWritten();
    if (written < 0)
        return true;
    // Positions count frames at the read rate; the file holds them at its own.
    const double fileRate = decoder.fileFormat.sampleRate;
    const double toFile = decoder.readRate > 0 && fileRate > 0 ? fileRate / decoder.readRate : 1;
    return static_cast<double>(end) * toFile <= static_cast<double>(written);
}

} // namespace

bool AudioFile::readsWithoutWaiting(int64_t frames) const
{
    return writtenUpTo(*m_decoder, m_decoder->position + frames);
}

std::optional<int64_t> AudioFile::measuredLength() const
{
    return m_decoder->measuredLength;
}

ReadResult AudioFile::read(AudioBuffer& buffer, int64_t maxFrames)
{
    Decoder& d = *m_decoder;
    const int channels = std::min(buffer.channelCount(), d.channels());
    maxFrames = std::min(maxFrames, buffer.frameCapacity());
    const ReadResult result = d.readFrames(maxFrames, [&](int64_t at, int64_t n) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(buffer.channel(c) + at, d.pendingChannel(c),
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
            const float* source = d.pendingChannel(c);
            float* target = out + at * channels + c;
            for (int64_t i = 0; i < n; ++i)
                target[i * channels] = source[i];
        }
    });
}

ReadResult AudioFile::readDecoded(int64_t maxFrames, DecodedFrames& frames)
{
    Decoder& d = *m_decoder;
    frames.frames = 0;
    if (maxFrames <= 0)
        return {ReadStatus::EndOfStream, 0};
    if (!d.seekDeferred())
        return {ReadStatus::Error, 0};
    d.keepsFormat = true;
    bool error = false;
    if (d.pendingCount == 0 && !d.decodeMoreForRead(&error)) {
        if (d.positionKnown)
            d.measuredLength = d.position;
        return {error ? ReadStatus::Error : ReadStatus::EndOfStream, 0};
    }
    const int channels = d.channels();
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(d.pendingFormat));
    frames.format = magnitudeFormat(d.pendingFormat).value_or(SampleMagnitude::Format::F32LE);
    frames.channelCount = channels;
    frames.interleaved = !planar;
    const int64_t step = int64_t(SampleMagnitude::bytesPerSample(frames.format)) *
                         (planar ? 1 : channels) * d.pendingOffset;
    frames.planes.resize(planar ? static_cast<size_t>(channels) : 1);
    for (size_t c = 0; c < frames.planes.size(); ++c)
        frames.planes[c] = d.pending[c] + step;
    const int64_t n = std::min(d.pendingCount, maxFrames);
    frames.frames = n;
    d.pendingOffset += n;
    d.pendingCount -= n;
    d.position += n;
    return {ReadStatus::Frames, n};
}

float DecodedFrames::largestMagnitude(int64_t from, int64_t to, float peak) const
{
    const int64_t bytes = SampleMagnitude::bytesPerSample(format);
    if (interleaved)
        return SampleMagnitude::largest(format, planes.front() + from * bytes * channelCount,
                                        (to - from) * channelCount, peak);
    for (const uint8_t* plane : planes)
        peak = SampleMagnitude::largest(format, plane + from * bytes, to - from, peak);
    return peak;
}

void AudioFile::holdWhileOpen(std::shared_ptr<const void> lease)
{
    m_decoder->lease = std::move(lease);
}

bool AudioFile::seek(int64_t frame)
{
    try {
        Decoder& d = *m_decoder;
        d.deferredSeek.reset();
        frame = std::max<int64_t>(0, frame);
        if (!writtenUpTo(d, frame + 1)) {
            d.deferredSeek = frame;
            d.position = frame;
            d.positionKnown = true;
            return true;
        }
        return d.seek(frame);
    } catch (const std::exception& error) {
        qCDebug(lcAudioFile) << "seek failed:" << error.what();
        return false;
    }
}
