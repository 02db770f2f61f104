#pragma once

#include "nowplaying.h"
#include "tracktagloader.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class MprisPlayerAdaptor;
class MprisRootAdaptor;
class PlayerModel;

// The player as an MPRIS2 media player on the session bus: what the model publishes goes to
// the desktop's media controls, and their commands (media keys, playerctl) come back as model
// operations. GUI thread only.
//
// Lifecycle: the constructor makes this the model's Now Playing centre, which tells it the
// model's current state; registerOnBus() exports the object and takes the bus name. The
// destructor gives both back. The model may go first: commands then do nothing.
//
// What the bus is told comes from the model through NowPlayingCenter only. A publication
// (setNowPlayingInfo() then setPlaybackState()) sends one PropertiesChanged with the properties
// whose values changed (none: no signal); setRepeat() likewise for LoopStatus. A file with
// another URL than the track shown is a new track. Each jump of the position the model
// notices becomes Seeked, except the start of a new track at 0, where every client begins by
// itself. Position is read live from the model and never signalled. Metadata carries the
// file's loudness, once measured, as its xesam:comment ("-14.2 LUFS, -0.8 dBTP"), and the
// artist, album and cover (mpris:artUrl, a file of the CoverArtCache) from the file's tags,
// read in the background and sent in a PropertiesChanged of their own when they arrive; the
// title stays the model's, the file's name.
//
// Besides the publications it follows the model's folder and volume: Next and Previous step
// through the folder as the arrow keys do (PlayerModel::step), CanGoNext and CanGoPrevious say
// whether there is a file that way, and Volume is the model's stream volume at the sound server;
// each is signalled when it changes.
class MprisService : public QObject, public NowPlayingCenter, protected QDBusContext {
    Q_OBJECT

public:
    static inline const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString serviceName = QStringLiteral("org.mpris.MediaPlayer2.tolvane");
    static inline const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
    static inline const QString noTrack =
        QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

    explicit MprisService(PlayerModel* model, QObject* parent = nullptr);
    ~MprisService() override;

    // Exports the object and takes the bus name, or the name with ".instance<pid>" appended
    // when another process holds it. False (and nothing exported) when the bus is not there.
    bool registerOnBus(QDBusConnection connection = QDBusConnection::sessionBus());
    // The bus name taken; empty before registerOnBus() succeeded.
    QString registeredName() const { return m_registeredName; }

    // What Raise and Quit do; CanRaise and CanQuit are true once they are set. Quit runs after
    // the method's reply has been queued.
    void setRaiseHandler(std::function<void()> raise);
    void setQuitHandler(std::function<void()> quit);

    // The audio types the player opens, the same list as the desktop file's MimeType key.
    static QStringList supportedMimeTypes();

    // NowPlayingCenter
    void setNowPlayingInfo(const std::optional<Info>& info) override;
    void setPlaybackState(PlaybackState state) override;
    void setRepeat(bool repeatOn) override;
    void positionJumped(Jump jump, double elapsed) override;

    // Used by the adaptors. Methods that fail answer the D-Bus call with an error.
    bool canRaise() const { return static_cast<bool>(m_raise); }
    bool canQuit() const { return static_cast<bool>(m_quit); }
    void raise();
    void quit();

    QString playbackStatus() const { return m_sentStatus; }
    QVariantMap metadata() const;
    qlonglong position() const;
    QString loopStatus() const { return m_sentLoop; }
    void setLoopStatus(const QString& status);
    void setRate(double rate);
    bool canGoNext() const { return m_sentCanGoNext; }
    bool canGoPrevious() const { return m_sentCanGoPrevious; }
    double volume() const;
    void setVolume(double volume);

    void next();
    void previous();
    void playPause();
    void play();
    void pause();
    void stop();
    void seekBy(qlonglong offset);
    void setPosition(const QDBusObjectPath& trackId, qlonglong position);
    void openUri(const QString& uri);

private:
    // What Metadata describes; number 0 is no track.
    struct Track {
        quint64 number = 0;
        QString title;
        qlonglong length = 0; // microseconds
        QString url;
        QString loudness; // "-14.2 LUFS, -0.8 dBTP", or empty
        TrackTagLoader::Tags tags;
        bool operator==(const Track&) const = default;
    };

    void publish(PlaybackState state);
    // Adds CanGoNext and CanGoPrevious to changed where the folder says otherwise than sent.
    void noteNavigation(QVariantMap& changed);
    void followModel();
    void noteTags(const QUrl& url, const TrackTagLoader::Tags& tags);
    void sendPropertiesChanged(const QVariantMap& changed);
    void replyError(const QString& name, const QString& message);

    QPointer<PlayerModel> m_model;
    MprisRootAdaptor* m_rootAdaptor = nullptr;
    MprisPlayerAdaptor* m_playerAdaptor = nullptr;
    std::optional<QDBusConnection> m_connection;
    QString m_registeredName;
    std::function<void()> m_raise;
    std::function<void()> m_quit;

    // The latest info from the model, completed by setPlaybackState().
    std::optional<Info> m_info;
    // What the bus has been told.
    QString m_sentStatus;
    Track m_sentTrack;
    QString m_sentLoop;
    bool m_sentCanGoNext = false;
    bool m_sentCanGoPrevious = false;
    double m_sentVolume = 1;
    quint64 m_trackNumber = 0;
    TrackTagLoader m_tagLoader;
    // The latest publication started the track shown.
    bool m_trackIsNew = false;
};
