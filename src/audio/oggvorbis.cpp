/*
 * Decides which files go through the decode cache and forwards requests for them. The choice is
 * made either by extension, in handles(), or by the first bytes, in holdsVorbis(); the two can
 * disagree about the same file. Decoding goes to the shared OggDecodeCache, while header()
 * bypasses it and asks a pooled helper process directly.
 */
#include "oggvorbis.h"

#include "oggdecodecache.h"
#include "oggdecoderprocess.h"
#include "oggheaderreaderpool.h"
#include "regularfile.h"
#include "sourcefile.h"

#include <QFile>
#include <QFileInfo>

namespace OggVorbis {

bool handles(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == QLatin1String("ogg") || extension == QLatin1String("oga");
}

bool holdsVorbis(const SourceFile& file)
{
    // A page header of 27 bytes, its segment table (its last byte gives the table's length),
    // then the first packet.
    constexpr qsizetype headerBytes = 27;
    constexpr qsizetype magicBytes = 8;
    // Room for the longest possible segment table: 27 + 255 + 8 = 290 bytes. A shorter file is
    // fine as long as it holds the 27-byte page header.
    QByteArray start(headerBytes + 255 + magicBytes, '\0');
    const int64_t read = file.read(start.data(), start.size(), 0);
    if (read < headerBytes)
        return false;
    start.truncate(static_cast<qsizetype>(read));
    if (!start.startsWith("OggS"))
        return false;
    // With one segment the packet starts at 27 + 1 = 28. The cast keeps table lengths above 127
    // from turning negative where char is signed.
    const qsizetype packet = headerBytes + static_cast<uint8_t>(start[headerBytes - 1]);
    // When the file ends before the packet, this is short or empty, matches no other codec, and
    // the result is true.
    const QByteArray magic = start.mid(packet, magicBytes);
    const bool anotherCodec = magic == QByteArrayLiteral("OpusHead") ||
                              magic.startsWith("\x7f"
                                               "FLAC") ||
                              magic == QByteArrayLiteral("Speex   ");
    return !anotherCodec;
}

bool holdsVorbis(const QString& path)
{
    const std::shared_ptr<const SourceFile> file = SourceFile::open(path);
    return file && holdsVorbis(*file);
}

std::optional<QString> playableURL(const QString& path)
{
    if (!handles(path))
        return path;
    return decoded(path);
}

std::optional<QString> decoded(const QString& path)
{
    return OggDecodeCache::shared().decoded(path);
}

Result<QString> decodedFile(const QString& path)
{
    return OggDecodeCache::shared().decodedFile(path);
}

std::optional<Header> header(const QString& path)
{
    const RegularFile::Opened source = RegularFile::open(path);
    if (!source.fd)
        return std::nullopt;
    const auto info = OggHeaderReaderPool::shared().read(source.fd.get());
    // A length of 0 means unknown, so such a stream gives no header even though its format was
    // read.
    if (!info || info->channels < 1 || info->sampleRate == 0 || info->lengthInSamples == 0) {
        qCWarning(lcOggVorbis) << "no stream header in" << path;
        return std::nullopt;
    }
    return Header{info->channels, static_cast<double>(info->sampleRate),
                  static_cast<int64_t>(info->lengthInSamples)};
}

void prepare(const QString& path)
{
    if (handles(path))
        OggDecodeCache::shared().prepareFor(path);
}

void shutdown()
{
    // A cache that was never made is not created just to be shut down. stopAll() runs in either
    // case, because header readers start helpers without the cache.
    if (OggDecodeCache* cache = OggDecodeCache::sharedIfMade())
        cache->shutdown();
    OggDecoderProcess::stopAll();
}

} // namespace OggVorbis
