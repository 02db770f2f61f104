/*
 * Collects artist, album and cover from what FFmpeg holds once it has opened a container. The path
 * is opened once, and the descriptor goes to a custom AVIOContext whose callbacks read and seek on
 * it. Those callbacks keep a pointer to a local DescriptorInput, so it must outlive the IO
 * context, which must outlive the format context.
 */
#include "mediatags.h"

#include "ffmpegptr.h"
#include "regularfile.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

namespace {

// FFmpeg reads the descriptor that RegularFile opened, never the path again.
struct DescriptorInput {
    UniqueFd fd;
    off_t size = 0;

    static int read(void* opaque, uint8_t* buffer, int bytes)
    {
        auto* input = static_cast<DescriptorInput*>(opaque);
        for (;;) {
            const ssize_t got = ::read(input->fd.get(), buffer, static_cast<size_t>(bytes));
            if (got > 0)
                return static_cast<int>(got);
            // A read of 0 bytes is the end of the file, which FFmpeg expects as AVERROR_EOF and
            // not as 0.
            if (got == 0)
                return AVERROR_EOF;
            if (errno != EINTR)
                return AVERROR(errno);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* input = static_cast<DescriptorInput*>(opaque);
        // A question for the size, not a move: the file position stays as it is.
        if (whence == AVSEEK_SIZE)
            return input->size;
        // AVSEEK_FORCE is FFmpeg's own flag, which lseek would not understand, so it is masked
        // off.
        const off_t at =
            ::lseek(input->fd.get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }
};

struct AVIOContextFreer {
    void operator()(AVIOContext* context) const
    {
        // avio_context_free() does not free the buffer, and FFmpeg may have replaced the one first
        // allocated, so the context's current pointer is freed.
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};

QString text(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry && entry->value ? QString::fromUtf8(entry->value).trimmed() : QString();
}

QString extensionOf(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_MJPEG:
        return QStringLiteral("jpg");
    case AV_CODEC_ID_PNG:
        return QStringLiteral("png");
    case AV_CODEC_ID_GIF:
        return QStringLiteral("gif");
    case AV_CODEC_ID_BMP:
        return QStringLiteral("bmp");
    case AV_CODEC_ID_WEBP:
        return QStringLiteral("webp");
    default:
        return {};
    }
}

MediaTags readOpened(RegularFile::Opened opened)
{
    MediaTags tags;
    DescriptorInput input{std::move(opened.fd), opened.size};
    constexpr int bufferBytes = 64 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferBytes));
    if (!buffer)
        return tags;
    std::unique_ptr<AVIOContext, AVIOContextFreer> io(avio_alloc_context(
        buffer, bufferBytes, 0, &input, &DescriptorInput::read, nullptr, &DescriptorInput::seek));
    // Without a context the buffer still belongs to this function, and the unique_ptr runs no
    // deleter for null.
    if (!io) {
        av_free(buffer);
        return tags;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return tags;
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure FFmpeg frees the context itself.
    if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0)
        return tags;
    // Declared after io, so it is destroyed first, while its IO context still exists.
    const AVFormatContextPtr format(raw);

    // Containers put their tags on the file (ID3, RIFF INFO, MP4) or on the audio stream
    // (Vorbis comments of FLAC in Matroska, Opus).
    const AVStream* audio = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (!audio && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audio = stream;
        // The first picture that fits wins; one that is too large or of an unlisted codec leaves
        // the cover empty, so a later stream can still supply it.
        if (tags.cover.isEmpty() && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            stream->attached_pic.size > 0 &&
            stream->attached_pic.size <= MediaTags::maxCoverBytes) {
            const QString extension = extensionOf(stream->codecpar->codec_id);
            if (!extension.isEmpty()) {
                tags.cover = QByteArray(reinterpret_cast<const char*>(stream->attached_pic.data),
                                        stream->attached_pic.size);
                tags.coverExtension = extension;
            }
        }
    }
    // The file's tags come first and the stream fills only the gaps: with just an album on the
    // file and both on the stream, the artist comes from the stream and the album from the file.
    for (const AVDictionary* metadata :
         {static_cast<const AVDictionary*>(format->metadata),
          audio ? static_cast<const AVDictionary*>(audio->metadata) : nullptr}) {
        if (!metadata)
            continue;
        if (tags.artists.isEmpty()) {
            const QString artist = text(metadata, "artist");
            if (!artist.isEmpty())
                tags.artists = QStringList{artist};
        }
        if (tags.album.isEmpty())
            tags.album = text(metadata, "album");
    }
    return tags;
}

} // namespace

MediaTags MediaTags::read(const QString& path)
{
    RegularFile::Opened opened = RegularFile::open(path);
    if (!opened.fd)
        return {};
    try {
        return readOpened(std::move(opened));
    } catch (const std::exception&) {
        return {};
    }
}
