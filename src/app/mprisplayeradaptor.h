#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>

class MprisService;

// The MPRIS player interface (org.mpris.MediaPlayer2.Player) of an MprisService, its parent.
// Every public slot, signal and property here is exported; nothing else belongs here. Times
// are microseconds. GUI thread.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(bool CanControl READ canControl)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)

public:
    explicit MprisPlayerAdaptor(MprisService* service);

    bool canControl() const { return true; }
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPause() const { return true; }
    bool canPlay() const { return true; }
    bool canSeek() const { return true; }
    QString loopStatus() const;
    void setLoopStatus(const QString& status);
    double maximumRate() const { return 1.0; }
    QVariantMap metadata() const;
    double minimumRate() const { return 1.0; }
    QString playbackStatus() const;
    qlonglong position() const;
    double rate() const { return 1.0; }
    void setRate(double rate);
    // The stream's own volume at the sound server, as its mixers show it (1.0 is 100 %).
    double volume() const;
    void setVolume(double volume);

public Q_SLOTS:
    void Next();
    void OpenUri(const QString& Uri);
    void Pause();
    void Play();
    void PlayPause();
    void Previous();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void Stop();

Q_SIGNALS:
    void Seeked(qlonglong Position);

private:
    MprisService* m_service;
};
