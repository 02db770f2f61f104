#include "peakloader.h"

#include "backgroundwork.h"
#include "guithread.h"
#include "loudnesscache.h"
#include "peaks.h"
#include "standardizedpath.h"

#include <QPointer>

void PeakLoader::load(const QString& path, const QString& key)
{
    m_loadID = QUuid::createUuid();
    const QUuid id = m_loadID;
    const quint64 load = ++*m_loads;
    const std::shared_ptr<std::atomic<quint64>> loads = m_loads;
    const QPointer<PeakLoader> self(this);
    const QString cacheKey = key.isEmpty() ? standardizedPath(path) : key;
    const std::chrono::milliseconds interval = m_reportInterval;
    BackgroundWork::start([self, id, path, cacheKey, load, loads, interval] {
        auto deliverLoudness = [&](const Loudness& loudness) {
            deliverToGuiThread([self, id, cacheKey, loudness] {
                if (self && self->m_loadID == id)
                    Q_EMIT self->loudnessKnown(cacheKey, loudness);
            });
        };
        const std::optional<Loudness> known = LoudnessCache::shared().find(cacheKey, path);
        if (known)
            deliverLoudness(*known);
        // The waveform first, then the loudness in a read of its own: measured in the same read,
        // the loudness (libebur128's filters) made the waveform arrive two to eight times later.
        // A long file's waveform shows as it is read, while the user is still on it.
        QList<float> peaks = computePeaksProgressively(
            path, buckets,
            [&](const QList<float>& partial) {
                if (loads->load() != load)
                    return;
                deliverToGuiThread([self, id, partial] {
                    if (self && self->m_loadID == id)
                        Q_EMIT self->progressed(partial);
                });
            },
            interval);
        const bool readable = !peaks.isEmpty();
        deliverToGuiThread([self, id, peaks = std::move(peaks)] {
            if (self && self->m_loadID == id)
                Q_EMIT self->loaded(peaks);
        });
        if (known || !readable)
            return;
        // Nobody waits for the loudness of a file the user has left.
        if (loads->load() != load)
            return;
        if (const std::optional<Loudness> measured = computePeaksAndLoudness(path, 1).loudness) {
            LoudnessCache::shared().store(cacheKey, path, *measured);
            deliverLoudness(*measured);
        }
    });
}

void PeakLoader::forget()
{
    m_loadID = QUuid::createUuid();
    ++*m_loads;
}
