#include "oggvorbis.h"

#include "oggdecodecache.h"
#include "oggdecoderprocess.h"
#include "oggheaderreader.h"

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <mutex>
#include <vector>

namespace {

// Header readers with live helpers, shared by the threads of folder scans and previews. More
// than two idle helpers would only hold memory.
class HeaderReaderPool {
public:
    std::optional<OggDecoderProtocol::StreamInfo> read(const std::string& path)
    {
        std::unique_ptr<OggHeaderReader> reader;
        {
            std::lock_guard guard(m_mutex);
            if (!m_idle.empty()) {
                reader = std::move(m_idle.back());
                m_idle.pop_back();
            }
        }
        if (!reader)
            reader = std::make_unique<OggHeaderReader>(OggDecoderProcess::program());
        std::optional<OggDecoderProtocol::StreamInfo> info = reader->read(path);
        std::lock_guard guard(m_mutex);
        if (m_idle.size() < maxIdle)
            m_idle.push_back(std::move(reader));
        return info;
    }

private:
    static constexpr size_t maxIdle = 2;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<OggHeaderReader>> m_idle; // guarded by m_mutex
};

HeaderReaderPool& headerReaders()
{
    // Never destroyed: idle helpers end by themselves when our end of their socket closes at
    // exit, and a scan may still be running then.
    static auto* pool = new HeaderReaderPool;
    return *pool;
}

} // namespace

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

std::optional<Header> header(const QString& path)
{
    const auto info = headerReaders().read(QFile::encodeName(path).toStdString());
    if (!info || info->channels < 1 || info->sampleRate == 0 || info->lengthInSamples == 0) {
        qCWarning(lcOggVorbis) << "no stream header in" << path;
        return std::nullopt;
    }
    return Header{info->channels, static_cast<double>(info->sampleRate),
                  static_cast<int64_t>(info->lengthInSamples)};
}

} // namespace OggVorbis
