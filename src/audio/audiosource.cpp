#include "audiosource.h"

#include "oggvorbis.h"

#include <cmath>

namespace {

// The file FFmpeg reads for path: an Ogg Vorbis file's complete cache file, any other file
// itself.
std::optional<QString> readablePath(const QString& path)
{
    return OggVorbis::playableURL(path);
}

} // namespace

namespace AudioSource {

Result<std::unique_ptr<AudioFile>> openFile(const QString& path)
{
    const std::optional<QString> readable = readablePath(path);
    if (!readable)
        return Result<std::unique_ptr<AudioFile>>::failure(AudioError::Corrupt,
                                                           QStringLiteral("cannot decode"));
    return AudioFile::open(*readable);
}

Result<std::unique_ptr<AudioPlayer>> openPlayer(const QString& path, OutputFactory output)
{
    const std::optional<QString> readable = readablePath(path);
    if (!readable)
        return Result<std::unique_ptr<AudioPlayer>>::failure(AudioError::Corrupt,
                                                             QStringLiteral("cannot decode"));
    return AudioPlayer::create(*readable, std::move(output));
}

std::optional<Description> describe(const QString& path)
{
    if (OggVorbis::handles(path)) {
        // The header alone: describing a folder must not decode every file in it.
        const std::optional<OggVorbis::Header> header = OggVorbis::header(path);
        if (!header || !(header->sampleRate > 0) || !std::isfinite(header->sampleRate))
            return std::nullopt;
        Description description;
        description.format.sampleRate = header->sampleRate;
        description.format.channelCount = static_cast<int>(header->channels);
        description.seconds = static_cast<double>(header->frames) / header->sampleRate;
        return description;
    }
    auto file = AudioFile::open(path);
    if (!file)
        return std::nullopt;
    Description description;
    description.format = (*file)->fileFormat();
    if (!(description.format.sampleRate > 0) || !std::isfinite(description.format.sampleRate))
        return std::nullopt;
    const int64_t frames = (*file)->length();
    description.seconds = frames > 0 ? static_cast<double>(frames) / description.format.sampleRate
                                     : (*file)->statedDuration();
    return description;
}

} // namespace AudioSource
