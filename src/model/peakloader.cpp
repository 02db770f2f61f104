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
    const QPointer<PeakLoader> self(this);
    const QString cacheKey = key.isEmpty() ? standardizedPath(path) : key;
    BackgroundWork::start([self, id, path, cacheKey] {
        auto deliverLoudness = [&](const Loudness& loudness) {
            deliverToGuiThread([self, id, cacheKey, loudness] {
                if (self && self->m_loadID == id)
                    Q_EMIT self->loudnessKnown(cacheKey, loudness);
            });
        };
        QList<float> peaks;
        if (const std::optional<Loudness> known = LoudnessCache::shared().find(cacheKey, path)) {
            deliverLoudness(*known);
            peaks = computePeaks(path, buckets);
        } else {
            PeakPass pass = computePeaksAndLoudness(path, buckets);
            if (pass.loudness) {
                LoudnessCache::shared().store(cacheKey, path, *pass.loudness);
                deliverLoudness(*pass.loudness);
            }
            peaks = std::move(pass.peaks);
        }
        deliverToGuiThread([self, id, peaks = std::move(peaks)] {
            if (self && self->m_loadID == id)
                Q_EMIT self->loaded(peaks);
        });
    });
}

void PeakLoader::forget()
{
    m_loadID = QUuid::createUuid();
}
