#include "fileinfo.h"

#include "audiosource.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

FileInfo::FileInfo(const QString& path)
{
    // The size comes first and on its own: an unreadable or non-audio file still has one.
    const QFileInfo entry(path);
    if (entry.isFile())
        size = entry.size();

    const std::optional<AudioSource::Description> description = AudioSource::describe(path);
    if (!description)
        return;
    sampleRate = description->format.sampleRate;
    bitsPerSample = std::max(0, description->format.bitsPerSample);
    if (std::isfinite(description->seconds) && description->seconds > 0)
        length = description->seconds;
    playable = true;
}
