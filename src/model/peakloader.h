#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

// The waveform peaks of the loaded file (see computePeaks), computed on the global thread pool
// and handed back on the GUI thread. Only the latest load is delivered: an earlier computation
// is not cancelled, it runs to its end and its result is dropped. GUI thread.
class PeakLoader : public QObject {
    Q_OBJECT

public:
    static constexpr int buckets = 1600;

    using QObject::QObject;

    // Starts the computation for the file at path (any file the player opens).
    void load(const QString& path);
    // Nothing started so far is delivered any more; for a file that is no longer loaded.
    void forget();

Q_SIGNALS:
    // The peaks of the file of the latest load(); empty when it could not be read.
    void loaded(const QList<float>& peaks);

private:
    // Names the latest computation; a delivery carries the id of its own.
    QUuid m_loadID = QUuid::createUuid();
};
