#include "audiosource.h"

#include "audiooutput.h"
#include "mediatitle.h"
#include "oggdecodecache.h"
#include "oggvorbis.h"
#include "sourcefile.h"

#include <QFileInfo>

#include <cmath>

namespace {

// A reader of the file's audio: for an Ogg Vorbis file (by its first bytes, whatever its name)
// its complete cache file, or its part file behind the decode that writes it; any other file
// itself, an Ogg file of another codec too. An Ogg Vorbis file that the cache folder cannot
// take (read-only, full, not a folder) is read from the source itself, once the helper has found
// its stream valid, through FFmpeg as every other format.
Result<std::unique_ptr<AudioFile>> openReadable(const std::shared_ptr<const SourceFile>& file,
                                                int maxReadRate)
{
    using R = Result<std::unique_ptr<AudioFile>>;
    if (!file)
        return R::failure(AudioError::NotFound, QStringLiteral("no regular file"));
    if (!OggVorbis::holdsVorbis(*file))
        return AudioFile::open(file, maxReadRate);
    const QString& path = file->path();
    Result<OggDecodeCache::Playable> cached = OggDecodeCache::shared().playable(path);
    if (!cached) {
        if (cached.error() != AudioError::Write)
            return R::failure(cached.error(), cached.errorText());
        const std::optional<OggVorbis::Header> header = OggVorbis::header(path);
        if (!header)
            return R::failure(AudioError::Corrupt, QStringLiteral("cannot decode"));
        qCWarning(lcOggVorbis) << "the decode cache cannot take" << path
                               << "- reading it without the cache:" << cached.errorText();
        R readable = AudioFile::open(file, maxReadRate);
        // The helper's length holds every link of a chained file.
        if (readable)
            (*readable)->stateLength(header->frames);
        return readable;
    }
    R readable = cached->growing ? AudioFile::openGrowing(cached->growing, maxReadRate)
                                 : AudioFile::open(cached->path, maxReadRate);
    if (readable)
        (*readable)->holdWhileOpen(std::move(cached->lease));
    return readable;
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
        return openReadable(SourceFile::open(path), 0);
    } catch (const std::exception& error) {
        return failure<std::unique_ptr<AudioFile>>(error);
    }
}

Result<std::unique_ptr<AudioFile>> openFile(const std::shared_ptr<const SourceFile>& file)
{
    try {
        return openReadable(file, 0);
    } catch (const std::exception& error) {
        return failure<std::unique_ptr<AudioFile>>(error);
    }
}

Result<std::unique_ptr<AudioPlayer>> openPlayer(const QString& path, OutputFactory output)
{
    try {
        auto file = openReadable(SourceFile::open(path), AudioOutput::maxSampleRate);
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
        const std::shared_ptr<const SourceFile> source = SourceFile::open(path);
        if (!source)
            return std::nullopt;
        if (OggVorbis::holdsVorbis(*source)) {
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
        auto file = AudioFile::open(source);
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
        if (OggVorbis::holdsVorbis(path))
            return {};
        return MediaTags::read(path);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace AudioSource
