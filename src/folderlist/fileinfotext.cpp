#include "fileinfotext.h"

#include "bytecount.h"

#include "formattime.h"

#include <cmath>
#include <cstdint>

namespace FileInfoText {

QString format(const FileInfo& info)
{
    // Also false for NaN; no file has a rate near the top of int64_t.
    if (!(info.sampleRate > 0 && info.sampleRate < 0x1p62))
        return {};
    const QString bits =
        info.bitsPerSample > 0 ? QString::number(info.bitsPerSample) : QString(QChar(0x2013));
    // 44100 Hz reads 44 and 22050 Hz reads 22: truncated, never rounded.
    const auto kilohertz = static_cast<int64_t>(info.sampleRate / 1000);
    return bits + QLatin1Char('/') + QString::number(kilohertz);
}

QString length(const FileInfo& info)
{
    return info.length ? formatTime(*info.length) : QString();
}

QString size(const FileInfo& info)
{
    return formatByteCount(info.size);
}

} // namespace FileInfoText
