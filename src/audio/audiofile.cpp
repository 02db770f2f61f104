#include "audiofile.h"

#include "channellayout.h"
#include "ffmpegptr.h"
#include "growinginput.h"
#include "lengthprobe.h"
#include "sampleconverter.h"
#include "sourceinput.h"

#include <QFile>
#include <QLoggingCategory>

extern "C" {
#include <libavutil/channel_layout.h>
}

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

struct AudioFile::Decoder {
    // Declared before the demuxer, which reads through it and so goes first.
    std::unique_ptr<AvioInput> input;
    GrowingInput* growing = nullptr; // the input, when the file is still being written
    std::shared_ptr<const void> lease;
    AVFormatContextPtr format;
    AVCodecContextPtr codec;
    AVPacketPtr packet{av_packet_alloc()};
    AVFramePtr frame{av_frame_alloc()};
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
    bool drained = false; // the converter has handed over what it held at the end

    // Decoded frames not yet handed out, at the read rate: where each channel's plane starts
    // (all in the first for a packed format), in pendingFormat. They lie in the decoder's own
    // frame (held) when they needed no conversion, else in the converter's, as float planes.
    std::vector<const uint8_t*> pending;
    int pendingFormat = AV_SAMPLE_FMT_FLTP;
    int64_t pendingOffset = 0;
    int64_t pendingCount = 0;
    AVFramePtr held{av_frame_alloc()};
    std::optional<SampleConverter> converter;
    // A reader takes the samples as the decoder gives them (readDecoded): formats other than
    // float planes are held unconverted too, when converting would not change them but to float.
    bool keepsFormat = false;

    int channels() const { return fileFormat.channelCount; }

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

    // Makes the decoded frame the pending one, taking it over (decoded is left empty) when it
    // needs no conversion: float planes, or with keepsFormat another format SampleMagnitude
    // reads, of the channels and rate read, while no resampler holds frames that come first.
    bool convert(AVFrame* decoded)
    {
        av_frame_unref(held.get());
        const int channelCount = channels();
        const bool asItIs = decoded->sample_rate == readRate &&
                            decoded->ch_layout.nb_channels == channelCount &&
                            !converter->resampling() &&
                            (decoded->format == AV_SAMPLE_FMT_FLTP ||
                             (keepsFormat && magnitudeFormat(decoded->format) &&
                              ChannelLayout::readAsItIs(decoded->ch_layout)));
        if (asItIs) {
            // Float planes are what a float read hands out: their samples that are not finite
            // numbers become 0 here. The other formats readDecoded() keeps hold them as decoded,
            // and SampleMagnitude leaves them out as it leaves those zeros.
            if (decoded->format == AV_SAMPLE_FMT_FLTP && !SampleConverter::zeroNonFinite(decoded))
                return false;
            av_frame_move_ref(held.get(), decoded);
            const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(held->format));
            for (int c = 0; c < channelCount; ++c)
                pending[static_cast<size_t>(c)] = held->extended_data[planar ? c : 0];
            pendingFormat = held->format;
            pendingOffset = 0;
            pendingCount = held->nb_samples;
            return true;
        }
        if (!converter->convert(decoded))
            return false;
        takeConverted();
        return true;
    }

    void takeConverted()
    {
        for (int c = 0; c < channels(); ++c)
            pending[static_cast<size_t>(c)] =
                reinterpret_cast<const uint8_t*>(converter->channel(c));
        pendingFormat = AV_SAMPLE_FMT_FLTP;
        pendingOffset = 0;
        pendingCount = converter->frames();
    }

    // Next decoded frame into `frame`; false at the end (ended set) or on error.
    bool receive(bool* error)
    {
        int errors = 0;
        while (true) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) {
                // MP3's decoder labels a frame with the rate of the one before (it sets the
                // context's rate only after it has made the frame): the context's rate, read
                // right after the frame, is the frame's own, where the rate changes too.
                if (codec->sample_rate > 0)
                    frame->sample_rate = codec->sample_rate;
                return true;
            }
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
            if (read < 0 && input->failed()) {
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
        // A resampler's filter still holds the last few frames.
        if (ended && !drained) {
            drained = true;
            if (converter->drain()) {
                takeConverted();
                return true;
            }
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
        converter->reset();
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
            const int frameRate = frame->sample_rate > 0 ? frame->sample_rate : codec->sample_rate;
            const int64_t frames = av_rescale(frame->nb_samples, readRate, frameRate);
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

// The highest whole fraction of rate that is at most limit (no limit when 0).
int readRateFor(int rate, int limit)
{
    if (limit <= 0 || rate <= limit)
        return rate;
    const int divisor = (rate + limit - 1) / limit;
    return rate / divisor;
}

Result<bool> setUp(AudioFile::Decoder& decoder, const QString& name, int maxReadRate,
                   const std::shared_ptr<const SourceFile>& source);

// Pays out what FFmpeg or we ask for and cannot get as a failure of this file only.
Result<std::unique_ptr<AudioFile>> failed(const QString& name, const std::exception& error)
{
    qCDebug(lcAudioFile) << name << error.what();
    return Result<std::unique_ptr<AudioFile>>::failure(AudioError::Corrupt,
                                                       QString::fromUtf8(error.what()));
}

void forwardLogOnce()
{
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { av_log_set_callback(forwardLog); });
}

} // namespace

Result<std::unique_ptr<AudioFile>> AudioFile::open(const QString& path, int maxReadRate)
{
    std::shared_ptr<const SourceFile> file = SourceFile::open(path);
    if (!file)
        return Result<std::unique_ptr<AudioFile>>::failure(
            AudioError::NotFound, QStringLiteral("no regular file: %1").arg(path));
    return open(std::move(file), maxReadRate);
}

Result<std::unique_ptr<AudioFile>> AudioFile::open(std::shared_ptr<const SourceFile> file,
                                                   int maxReadRate)
{
    using R = Result<std::unique_ptr<AudioFile>>;
    forwardLogOnce();
    if (!file)
        return R::failure(AudioError::NotFound, QStringLiteral("no file"));
    try {
        auto decoder = std::make_unique<Decoder>();
        decoder->input = std::make_unique<SourceInput>(file);
        const Result<bool> ready = setUp(*decoder, file->path(), maxReadRate, file);
        if (!ready)
            return R::failure(ready.error(), ready.errorText());
        return std::unique_ptr<AudioFile>(new AudioFile(std::move(decoder)));
    } catch (const std::exception& error) {
        return failed(file->path(), error);
    }
}

Result<std::unique_ptr<AudioFile>> AudioFile::openGrowing(std::shared_ptr<GrowingFile> file,
                                                          int maxReadRate)
{
    using R = Result<std::unique_ptr<AudioFile>>;
    forwardLogOnce();
    const QString name = QStringLiteral("(file being written)");
    if (!file)
        return R::failure(AudioError::NotFound, name);
    try {
        auto decoder = std::make_unique<Decoder>();
        auto input = std::make_unique<GrowingInput>(std::move(file));
        decoder->growing = input.get();
        decoder->input = std::move(input);
        const Result<bool> ready = setUp(*decoder, name, maxReadRate, nullptr);
        if (!ready)
            return R::failure(ready.error(), ready.errorText());
        return std::unique_ptr<AudioFile>(new AudioFile(std::move(decoder)));
    } catch (const std::exception& error) {
        return failed(name, error);
    }
}

namespace {

// Opens the decoder's input, with the first frames decoded: the source file, which a file that
// states no length is measured in, or a growing file.
Result<bool> setUp(AudioFile::Decoder& decoder, const QString& name, int maxReadRate,
                   const std::shared_ptr<const SourceFile>& source)
{
    using R = Result<bool>;
    // The name only for the extension FFmpeg weighs when the first bytes leave the kind open;
    // what the cache writes is CAF, and nothing else.
    const QByteArray fileName = QFile::encodeName(name);
    int error = 0;
    decoder.format = decoder.input->openDemuxer(
        decoder.growing ? nullptr : fileName.constData(),
        decoder.growing ? av_find_input_format("caf") : nullptr, nullptr, &error);
    if (!decoder.format) {
        qCDebug(lcAudioFile) << name << avErrorText(error);
        return R::failure(AudioError::NotAudio, avErrorText(error));
    }
    AVFormatContext* format = decoder.format.get();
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
    // The first frame decides the channels and the rate of every frame read: a header or a
    // probe may tell those of a later part (files joined end to end), or none that it plays at
    // (AAC whose spectral band replication only its frames show). A file whose first packets
    // cannot be decoded is not audio we can play.
    bool decodeError = false;
    const bool decodedFirst = decoder.receive(&decodeError);
    if (!decodedFirst && decodeError)
        return R::failure(AudioError::Corrupt, QStringLiteral("cannot decode"));
    const AVFrame* first = decoder.frame.get();
    const bool firstShaped =
        decodedFirst && first->sample_rate > 0 && first->ch_layout.nb_channels > 0;
    const int codecRate = firstShaped ? first->sample_rate : decoder.codec->sample_rate;
    const int channels =
        firstShaped ? first->ch_layout.nb_channels : decoder.codec->ch_layout.nb_channels;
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
    decoder.converter.emplace(channels, decoder.readRate);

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
        length = decoder.growing->file().statedFrames();
    // No length stated at all: measure it.
    else if (length <= 0)
        length = LengthProbe::frames(format, index, codecRate, dataStart, source);
    length = av_rescale(length, decoder.readRate, codecRate);
    if (length > 0)
        decoder.statedDuration = static_cast<double>(length) / decoder.readRate;
    decoder.length = guessed ? 0 : length;

    if (decodedFirst) {
        const bool converted = decoder.convert(decoder.frame.get());
        av_frame_unref(decoder.frame.get());
        if (!converted)
            return R::failure(AudioError::Corrupt, QStringLiteral("cannot decode"));
    }
    if (decoder.pendingCount == 0 && !decoder.decodeMore(&decodeError) && decodeError)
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

void AudioFile::stateLength(int64_t frames)
{
    const double rate = m_decoder->fileFormat.sampleRate;
    if (frames <= 0 || !(rate > 0))
        return;
    m_decoder->length = std::llround(static_cast<double>(frames) * m_decoder->readRate / rate);
    m_decoder->statedDuration = static_cast<double>(frames) / rate;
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
    const int64_t written = decoder.growing->file().framesWritten();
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
