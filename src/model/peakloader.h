#pragma once

#include "loudness.h"
#include "peaks.h"
#include "sonogram.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>

// The waveform peaks of the loaded file (see computePeaks), computed on the background pool
// and handed back on the GUI thread, a long file's as they become known, with the file's
// loudness: from the LoudnessCache, at once, when the file was measured before, else measured in
// the same read as the peaks (computePeaksAndLoudness) and stored there. Its spectrogram, when
// asked for, comes from the SonogramCache, else from the same read, and is stored there.
// Only the latest load is delivered: an earlier computation is not cancelled, it runs to its end
// and its result is dropped (its loudness and spectrogram still go to the caches). GUI thread.
class PeakLoader : public QObject {
    Q_OBJECT

public:
    static constexpr int buckets = 1600;

    using QObject::QObject;

    // Starts the computation for the file at path (any file the player opens); key is the
    // file's standardized path (by default path's). With spectrogramColumns above 0 the file's
    // spectrogram of at least that many columns comes too.
    void load(const QString& path, const QString& key = {}, int spectrogramColumns = 0);
    // The spectrogram alone, of at least columns columns, for the file of the latest load (read
    // again unless the cache has it); replaces the spectrogram that load or an earlier call of
    // this was to deliver.
    void loadSpectrogram(const QString& path, const QString& key, int columns);
    // Nothing started so far is delivered any more; for a file that is no longer loaded.
    void forget();
    // Partial peaks of the loads that follow arrive at most once an interval.
    void setReportInterval(std::chrono::milliseconds interval) { m_reportInterval = interval; }

Q_SIGNALS:
    // The peaks of the file of the latest load(); empty when it could not be read.
    void loaded(const QList<float>& peaks);
    // The peaks of the file of the latest load() known so far, unknownPeak where not read yet
    // (see computePeaksProgressively): a few times a second while a file of 20 seconds or more
    // is read, each knowing more than the one before, then loaded() with all of them.
    void progressed(const QList<float>& known);
    // The loudness of the file of the latest load, by its key; not sent when it could not be
    // measured. Before loaded() when the cache knows it, else just after.
    void loudnessKnown(const QString& key, const Loudness& loudness);
    // The spectrogram asked for last (empty when the file holds no audio to show), and the one
    // known so far while a file of 20 seconds or more is read (see computePass).
    void spectrogramLoaded(const Sonogram& spectrogram);
    void spectrogramProgressed(const Sonogram& known);

private:
    // Delivers spectrograms of the job that asked with id, while it is the latest.
    SpectrogramProgress spectrogramReporter(const QUuid& id, quint64 load);
    void deliverSpectrogram(const QUuid& id, const Sonogram& spectrogram);

    // Names the latest computation; a delivery carries the id of its own.
    QUuid m_loadID = QUuid::createUuid();
    // Names the latest job that is to deliver a spectrogram.
    QUuid m_spectrogramID = QUuid::createUuid();
    // Counts loads and forgets, for the pool's threads to see that theirs is not the latest.
    std::shared_ptr<std::atomic<quint64>> m_loads = std::make_shared<std::atomic<quint64>>(0);
    std::shared_ptr<std::atomic<quint64>> m_spectrogramLoads =
        std::make_shared<std::atomic<quint64>>(0);
    std::chrono::milliseconds m_reportInterval = peakReportInterval;
};
