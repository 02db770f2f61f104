#include "fileinfo.h"

#include "audiosource.h"
#include "bytecount.h"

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

    const std::optional<AudioSource::Description> description = AudioSource::describe(path);
    if (!description)
        return;
    const AudioFormat& fileFormat = description->format;
    if (std::isfinite(description->seconds) && description->seconds > 0)
        length = description->seconds;
    const QString bits = fileFormat.bitsPerSample <= 0 ? compressedBits()
                                                       : QString::number(fileFormat.bitsPerSample);
    format = formatText(bits, fileFormat.sampleRate);
    playable = true;
}
