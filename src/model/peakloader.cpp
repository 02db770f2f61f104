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
        const std::optional<Loudness> known = LoudnessCache::shared().find(cacheKey, path);
        if (known)
            deliverLoudness(*known);
        // A file not measured before is measured in the read that makes its peaks.
        PeakPass pass = known ? PeakPass{computePeaks(path, buckets), {}}
                              : computePeaksAndLoudness(path, buckets);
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
}
