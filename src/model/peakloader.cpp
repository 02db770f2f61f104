#include "peakloader.h"

#include "backgroundwork.h"
#include "guithread.h"
#include "peaks.h"

#include <QPointer>

void PeakLoader::load(const QString& path)
{
    m_loadID = QUuid::createUuid();
    const QUuid id = m_loadID;
    const QPointer<PeakLoader> self(this);
    BackgroundWork::start([self, id, path] {
        QList<float> peaks = computePeaks(path, buckets);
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
