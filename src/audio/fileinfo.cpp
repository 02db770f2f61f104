#include "fileinfo.h"

#include "audiofile.h"
#include "audioplayer.h"
#include "bytecount.h"
#include "oggvorbis.h"

#include <QFileInfo>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace {

// The en dash stands for the bit depth of compressed formats, which have none.
QString compressedBits()
{
    return QString(QChar(0x2013));
}

bool isUsableRate(double rate)
{
    return std::isfinite(rate) && rate > 0;
}

// 44100 Hz reads 44 and 22050 Hz reads 22: the kilohertz are truncated, never rounded.
QString formatText(const QString& bits, double sampleRate)
{
    const auto kilohertz = static_cast<int64_t>(sampleRate / 1000);
    return bits + QLatin1Char('/') + QString::number(kilohertz);
}

} // namespace

FileInfo::FileInfo(const QString& path)
{
    // The size comes first and on its own: an unreadable or non-audio file still has one.
    const QFileInfo entry(path);
    if (entry.isFile())
        size = formatByteCount(entry.size());

    if (OggVorbis::handles(path)) {
        const std::optional<OggVorbis::Header> header = OggVorbis::header(path);
        if (!header || !isUsableRate(header->sampleRate))
            return;
        format = formatText(compressedBits(), header->sampleRate);
        length = static_cast<double>(header->frames) / header->sampleRate;
        playable = true;
        return;
    }

    AudioFormat fileFormat;
    int64_t frames = 0;
    {
        Result<std::unique_ptr<AudioFile>> file = AudioFile::open(path);
        if (!file)
            return;
        fileFormat = (*file)->fileFormat();
        frames = (*file)->length();
    }
    const double rate = fileFormat.sampleRate;
    if (!isUsableRate(rate))
        return;

    if (frames >= 1) {
        length = static_cast<double>(frames) / rate;
    } else {
        // Streams such as raw ADTS state no length; the player measures one.
        Result<std::unique_ptr<AudioPlayer>> player = AudioPlayer::create(path);
        if (player) {
            const double duration = (*player)->duration();
            if (std::isfinite(duration) && duration > 0)
                length = duration;
        }
    }

    const QString bits = fileFormat.bitsPerSample <= 0 ? compressedBits()
                                                       : QString::number(fileFormat.bitsPerSample);
    format = formatText(bits, rate);
    playable = true;
}
