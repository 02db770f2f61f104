/*
 * Runs peak, loudness and spectrogram computations as background jobs and signals their results
 * from lambdas handed to the GUI thread. A job carries the id it was started with, and a result is
 * emitted only while that id still equals the member it is checked against. Peaks and loudness are
 * checked against one id and spectrograms against another, so a spectrogram can be asked for again
 * without disturbing the waveform. Two shared counters mirror the ids for the pool's threads,
 * which use them to drop partial results before posting them.
 */
#include "peakloader.h"

#include "backgroundwork.h"
#include "guithread.h"
#include "loudnesscache.h"
#include "peaks.h"
#include "sonogramcache.h"
#include "standardizedurl.h"

#include <QPointer>

void PeakLoader::load(const QString& path, const QString& key, int spectrogramColumns)
{
    m_loadID = QUuid::createUuid();
    // The spectrogram belongs to this load until loadSpectrogram() gives m_spectrogramID a value
    // of its own; the peaks and loudness stay tied to m_loadID.
    m_spectrogramID = m_loadID;
    // Counted even when no spectrogram is asked for, so that an earlier job stops posting partial
    // ones.
    ++*m_spectrogramLoads;
    const QUuid id = m_loadID;
    // If this makes the counter 5, the job keeps 5; the next load makes it 6 and the job's partial
    // peaks are dropped.
    const quint64 load = ++*m_loads;
    // Shared ownership keeps the counter valid for a job that outlives the loader; self is looked
    // at only in the lambdas handed to the GUI thread.
    const std::shared_ptr<std::atomic<quint64>> loads = m_loads;
    const QPointer<PeakLoader> self(this);
    const QString cacheKey = key.isEmpty() ? standardizedPath(path) : key;
    const std::chrono::milliseconds interval = m_reportInterval;
    const SpectrogramProgress spectrogramReport =
        spectrogramColumns > 0 ? spectrogramReporter(id, *m_spectrogramLoads) : nullptr;
    BackgroundWork::start([self, id, path, cacheKey, load, loads, interval, spectrogramColumns,
                           spectrogramReport] {
        const std::stop_token stop = BackgroundWork::stopToken();
        auto deliverLoudness = [&](const Loudness& loudness) {
            deliverToGuiThread([self, id, cacheKey, loudness] {
                if (self && self->m_loadID == id)
                    Q_EMIT self->loudnessKnown(cacheKey, loudness);
            });
        };
        const std::optional<Loudness> known = LoudnessCache::shared().findWhenRead(cacheKey, path);
        if (known)
            deliverLoudness(*known);
        int columns = spectrogramColumns;
        if (columns > 0) {
            if (const auto cached = SonogramCache::shared().find(cacheKey, path, columns)) {
                deliverToGuiThread([self, id, spectrogram = *cached] {
                    if (self)
                        self->deliverSpectrogram(id, spectrogram);
                });
                // With 0 columns the pass below builds no spectrogram, and the block that would
                // store and deliver one is skipped.
                columns = 0;
            }
        }
        // A long file's waveform shows as it is read, while the user is still on it.
        const PeakProgress report = [&](const QList<float>& partial) {
            if (loads->load() != load)
                return;
            deliverToGuiThread([self, id, partial] {
                // Checked again here, since another load or a forget() may have come while this
                // call was queued.
                if (self && self->m_loadID == id)
                    Q_EMIT self->progressed(partial);
            });
        };
        // A file not measured before is measured in the read that makes its peaks, and its
        // spectrogram comes from the same read.
        PassRequest request;
        request.buckets = buckets;
        request.measureLoudness = !known;
        request.spectrogramColumns = columns;
        request.peakProgress = report;
        if (columns > 0)
            request.spectrogramProgress = spectrogramReport;
        request.interval = interval;
        request.stop = stop;
        PeakPass pass = computePass(path, request);
        // A stopped pass comes back empty; delivered, it would look like a file that could not be
        // read.
        if (stop.stop_requested())
            return;
        deliverToGuiThread([self, id, peaks = std::move(pass.peaks)] {
            if (self && self->m_loadID == id)
                Q_EMIT self->loaded(peaks);
        });
        if (columns > 0) {
            // Stored before the delivery below moves the spectrogram away, and whether or not this
            // load is still the latest.
            if (pass.spectrogram.isComplete())
                SonogramCache::shared().store(cacheKey, path, pass.spectrogram);
            deliverToGuiThread([self, id, spectrogram = std::move(pass.spectrogram)] {
                if (self)
                    self->deliverSpectrogram(id, spectrogram);
            });
        }
        if (pass.loudness) {
            LoudnessCache::shared().store(cacheKey, path, *pass.loudness);
            deliverLoudness(*pass.loudness);
        }
    });
}

void PeakLoader::loadSpectrogram(const QString& path, const QString& key, int columns)
{
    // m_loadID and m_loads stay as they are, so a running load still delivers its peaks and
    // loudness, while its spectrogram no longer matches and is dropped.
    m_spectrogramID = QUuid::createUuid();
    const QUuid id = m_spectrogramID;
    const QPointer<PeakLoader> self(this);
    const SpectrogramProgress report = spectrogramReporter(id, ++*m_spectrogramLoads);
    const std::chrono::milliseconds interval = m_reportInterval;
    BackgroundWork::start([self, id, path, key, columns, report, interval] {
        auto deliver = [&](Sonogram spectrogram) {
            deliverToGuiThread([self, id, spectrogram = std::move(spectrogram)] {
                if (self)
                    self->deliverSpectrogram(id, spectrogram);
            });
        };
        if (auto cached = SonogramCache::shared().find(key, path, columns)) {
            deliver(std::move(*cached));
            return;
        }
        // The waveform's buckets cost nothing beside the transform: one is enough.
        PassRequest request;
        request.buckets = 1;
        request.spectrogramColumns = columns;
        request.spectrogramProgress = report;
        request.interval = interval;
        request.stop = BackgroundWork::stopToken();
        PeakPass pass = computePass(path, request);
        // Leaves before the empty result of a stopped pass could be delivered as a file without
        // audio.
        if (request.stop.stop_requested())
            return;
        if (pass.spectrogram.isComplete())
            SonogramCache::shared().store(key, path, pass.spectrogram);
        deliver(std::move(pass.spectrogram));
    });
}

// The returned function runs on whichever reader's thread finds a report due, so it reads only the
// atomic counter there and leaves m_spectrogramID to the GUI thread.
SpectrogramProgress PeakLoader::spectrogramReporter(const QUuid& id, quint64 load)
{
    const QPointer<PeakLoader> self(this);
    const std::shared_ptr<std::atomic<quint64>> loads = m_spectrogramLoads;
    return [self, id, load, loads](const Sonogram& known) {
        if (loads->load() != load)
            return;
        deliverToGuiThread([self, id, known] {
            if (self && self->m_spectrogramID == id)
                Q_EMIT self->spectrogramProgressed(known);
        });
    };
}

void PeakLoader::deliverSpectrogram(const QUuid& id, const Sonogram& spectrogram)
{
    if (m_spectrogramID == id)
        Q_EMIT spectrogramLoaded(spectrogram);
}

void PeakLoader::forget()
{
    // Fresh ids that no job carries: results already queued for the GUI thread fail their check
    // too.
    m_loadID = QUuid::createUuid();
    m_spectrogramID = QUuid::createUuid();
    ++*m_loads;
    ++*m_spectrogramLoads;
}
