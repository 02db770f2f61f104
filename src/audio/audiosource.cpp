#include "audiosource.h"

#include "mediatitle.h"
#include "oggdecodecache.h"
#include "oggvorbis.h"

#include <QFileInfo>

#include <cmath>

namespace {

// The file FFmpeg reads for path: an Ogg Vorbis file's complete cache file, any other file
// itself. An Ogg Vorbis file that the cache folder cannot take (read-only, full, not a folder)
// is read from the source itself, once the helper has found its stream valid, through FFmpeg
// as every other format.
Result<QString> readablePath(const QString& path)
{
    if (!OggVorbis::handles(path))
        return path;
    Result<QString> cached = OggVorbis::decodedFile(path);
    if (cached || cached.error() != AudioError::Write)
        return cached;
    if (!OggVorbis::header(path))
        return Result<QString>::failure(AudioError::Corrupt, QStringLiteral("cannot decode"));
    qCWarning(lcOggVorbis) << "the decode cache cannot take" << path
                           << "- reading it without the cache:" << cached.errorText();
    return path;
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
        const Result<QString> readable = readablePath(path);
        if (!readable)
            return Result<std::unique_ptr<AudioFile>>::failure(readable.error(),
                                                               readable.errorText());
        return AudioFile::open(*readable);
    } catch (const std::exception& error) {
        return failure<std::unique_ptr<AudioFile>>(error);
    }
}

Result<std::unique_ptr<AudioPlayer>> openPlayer(const QString& path, OutputFactory output)
{
    try {
        const Result<QString> readable = readablePath(path);
        if (!readable)
            return Result<std::unique_ptr<AudioPlayer>>::failure(readable.error(),
                                                                 readable.errorText());
        Result<std::unique_ptr<AudioPlayer>> player =
            AudioPlayer::create(*readable, std::move(output));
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
        description.seconds = frames > 0
                                  ? static_cast<double>(frames) / description.format.sampleRate
                                  : (*file)->statedDuration();
        return description;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace AudioSource
