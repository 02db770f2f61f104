#include "oggvorbis.h"

#include "oggdecodecache.h"
#include "oggheaderreaderpool.h"

#include <QFile>
#include <QFileInfo>

namespace OggVorbis {

bool handles(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == QLatin1String("ogg") || extension == QLatin1String("oga");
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
    const auto info = OggHeaderReaderPool::shared().read(QFile::encodeName(path).toStdString());
    if (!info || info->channels < 1 || info->sampleRate == 0 || info->lengthInSamples == 0) {
        qCWarning(lcOggVorbis) << "no stream header in" << path;
        return std::nullopt;
    }
    return Header{info->channels, static_cast<double>(info->sampleRate),
                  static_cast<int64_t>(info->lengthInSamples)};
}

} // namespace OggVorbis
