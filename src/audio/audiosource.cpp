#include "audiosource.h"

#include "audiooutput.h"
#include "mediatitle.h"
#include "oggdecodecache.h"
#include "oggvorbis.h"

#include <QFileInfo>

#include <cmath>

namespace {

// A reader of path's audio: an Ogg Vorbis file's complete cache file, or its part file behind
// the decode that writes it; any other file itself, an Ogg file of another codec too. An Ogg
// Vorbis file that the cache folder cannot take (read-only, full, not a folder) is read from
// the source itself, once the helper has found its stream valid, through FFmpeg as every other
// format.
Result<std::unique_ptr<AudioFile>> openReadable(const QString& path, int maxReadRate)
{
    using R = Result<std::unique_ptr<AudioFile>>;
    if (!OggVorbis::handles(path) || OggVorbis::holdsAnotherCodec(path))
        return AudioFile::open(path, maxReadRate);
    Result<OggDecodeCache::Playable> cached = OggDecodeCache::shared().playable(path);
    if (!cached) {
        if (cached.error() != AudioError::Write)
            return R::failure(cached.error(), cached.errorText());
        if (!OggVorbis::header(path))
            return R::failure(AudioError::Corrupt, QStringLiteral("cannot decode"));
        qCWarning(lcOggVorbis) << "the decode cache cannot take" << path
                               << "- reading it without the cache:" << cached.errorText();
        return AudioFile::open(path, maxReadRate);
    }
    R file = cached->growing ? AudioFile::openGrowing(cached->growing, maxReadRate)
                             : AudioFile::open(cached->path, maxReadRate);
    if (file)
        (*file)->holdWhileOpen(std::move(cached->lease));
    return file;
}

template <typename T> Result<T> failure(const std::exception& error)
{
    return Result<T>::failure(AudioError::Corrupt, QString::fromUtf8(error.what()));
}

} // namespace

namespace AudioSource {

Result<std::unique_ptr<AudioFile>> openFile(const QString& path)
{
    try {
        return openReadable(path, 0);
    } catch (const std::exception& error) {
        return failure<std::unique_ptr<AudioFile>>(error);
    }
}

Result<std::unique_ptr<AudioPlayer>> openPlayer(const QString& path, OutputFactory output)
{
    try {
        auto file = openReadable(path, AudioOutput::maxSampleRate);
        if (!file)
            return Result<std::unique_ptr<AudioPlayer>>::failure(file.error(), file.errorText());
        Result<std::unique_ptr<AudioPlayer>> player =
            AudioPlayer::create(file.take(), std::move(output));
        // By the name the user knows: an Ogg file plays from a cache file named by a hash.
        if (player)
            (*player)->setStreamName(mediaTitle(QFileInfo(path).fileName()));
        return player;
    } catch (const std::exception& error) {
        return failure<std::unique_ptr<AudioPlayer>>(error);
    }
}

std::optional<Description> describe(const QString& path)
{
    try {
        if (OggVorbis::handles(path) && !OggVorbis::holdsAnotherCodec(path)) {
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
        description.seconds = frames > 0
                                  ? static_cast<double>(frames) / description.format.sampleRate
                                  : (*file)->statedDuration();
        return description;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

MediaTags tags(const QString& path)
{
    try {
        if (OggVorbis::handles(path) && !OggVorbis::holdsAnotherCodec(path))
            return {};
        return MediaTags::read(path);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace AudioSource
