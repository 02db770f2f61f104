#include "peakloader.h"

#include "backgroundwork.h"
#include "guithread.h"
#include "loudnesscache.h"
#include "peaks.h"
#include "standardizedurl.h"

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
        // A long file's waveform shows as it is read, while the user is still on it.
        const PeakProgress report = [&](const QList<float>& partial) {
            if (loads->load() != load)
                return;
            deliverToGuiThread([self, id, partial] {
                if (self && self->m_loadID == id)
                    Q_EMIT self->progressed(partial);
            });
        };
        // A file not measured before is measured in the read that makes its peaks.
        PeakPass pass =
            known ? PeakPass{computePeaksProgressively(path, buckets, report, interval), {}}
                  : computePeaksAndLoudnessProgressively(path, buckets, report, interval);
        deliverToGuiThread([self, id, peaks = std::move(pass.peaks)] {
            if (self && self->m_loadID == id)
                Q_EMIT self->loaded(peaks);
        });
        if (pass.loudness) {
            LoudnessCache::shared().store(cacheKey, path, *pass.loudness);
            deliverLoudness(*pass.loudness);
        }
    });
}

void PeakLoader::forget()
{
    m_loadID = QUuid::createUuid();
    ++*m_loads;
}
