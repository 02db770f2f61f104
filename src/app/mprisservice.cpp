/*
 * Turns the model's publications into D-Bus signals and D-Bus calls into model operations. A
 * publication is compared with the m_sent fields, which hold what the bus was last told, and just
 * the differences go out through sendPropertiesChanged(). The getters for status, metadata, loop
 * and navigation answer from the same fields, so a read agrees with the last signal. Playback
 * commands leave those fields alone: they act on the model, and the result comes back as a
 * publication. setNowPlayingInfo() stores its info until setPlaybackState() publishes it, so the
 * two must be called in that order.
 */
#include "mprisservice.h"

#include "mprisplayeradaptor.h"
#include "mprisrootadaptor.h"

#include "localfile.h"
#include "playermodel.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QFile>

#include <QMetaObject>
#include <QUrl>
#include <memory>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString trackPathPrefix = QStringLiteral("/us/tolvane/player/track/");

// Rounds to the nearest microsecond and clamps to the range of qlonglong: 12.5 s becomes 12500000.
qlonglong microseconds(double seconds)
{
    // NaN would fail both range checks below and reach the cast, whose result is then undefined.
    // Infinity counts as 0 too, not as the largest value.
    if (!std::isfinite(seconds))
        return 0;
    const double us = std::round(seconds * 1e6);
    // As a double the maximum rounds up to 2^63, which no longer fits, so equality has to be
    // caught here as well.
    if (us >= static_cast<double>(std::numeric_limits<qlonglong>::max()))
        return std::numeric_limits<qlonglong>::max();
    if (us <= static_cast<double>(std::numeric_limits<qlonglong>::min()))
        return std::numeric_limits<qlonglong>::min();
    return static_cast<qlonglong>(us);
}

QString statusText(NowPlayingCenter::PlaybackState state)
{
    switch (state) {
    case NowPlayingCenter::PlaybackState::Playing:
        return QStringLiteral("Playing");
    case NowPlayingCenter::PlaybackState::Paused:
        return QStringLiteral("Paused");
    case NowPlayingCenter::PlaybackState::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

} // namespace

// The adaptors are children of this object, which is how QtDBus finds them and who deletes them.
// The first values sent are the ones a client would assume of an idle player, so the first
// publication reports just what differs from them.
MprisService::MprisService(PlayerModel* model, QObject* parent)
    : QObject(parent), m_model(model), m_rootAdaptor(new MprisRootAdaptor(this)),
      m_playerAdaptor(new MprisPlayerAdaptor(this)),
      m_sentStatus(statusText(PlaybackState::Stopped)), m_sentLoop(QStringLiteral("None"))
{
    // Connected before the model is told of this object, because the state it publishes in return
    // can already start a tag load. No bus connection exists yet, so that first publication fills
    // the m_sent fields and sends nothing.
    connect(&m_tagLoader, &TrackTagLoader::loaded, this, &MprisService::noteTags);
    if (m_model) {
        m_model->setNowPlayingCenter(this);
        followModel();
    }
}

void MprisService::followModel()
{
    // The starting point for the comparison below: a volumeChanged that repeats this value is not
    // signalled.
    m_sentVolume = m_model->volume();
    // A scan of the folder arrives by itself, after the publication of the file that caused it.
    connect(m_model, &PlayerModel::folderFilesChanged, this, [this] {
        QVariantMap changed;
        noteNavigation(changed);
        if (!changed.isEmpty())
            sendPropertiesChanged(changed);
    });
    connect(m_model, &PlayerModel::volumeChanged, this, [this](double volume) {
        if (volume == m_sentVolume)
            return;
        m_sentVolume = volume;
        sendPropertiesChanged({{QStringLiteral("Volume"), volume}});
    });
}

// Records the new values as sent, so the caller must send the map if anything was added. Without a
// model both directions are false.
void MprisService::noteNavigation(QVariantMap& changed)
{
    const bool next = m_model && m_model->canStep(1);
    const bool previous = m_model && m_model->canStep(-1);
    if (next != m_sentCanGoNext) {
        m_sentCanGoNext = next;
        changed.insert(QStringLiteral("CanGoNext"), next);
    }
    if (previous != m_sentCanGoPrevious) {
        m_sentCanGoPrevious = previous;
        changed.insert(QStringLiteral("CanGoPrevious"), previous);
    }
}

// Tags are read in the background and may arrive after another file has taken over. The URL is
// compared in the encoded form that publish() stores, and tags for any other file are dropped.
void MprisService::noteTags(const QUrl& url, const TrackTagLoader::Tags& tags)
{
    if (m_sentTrack.number == 0 || m_sentTrack.url != url.toString(QUrl::FullyEncoded) ||
        m_sentTrack.tags == tags)
        return;
    // Stored first, since metadata() builds its map from m_sentTrack.
    m_sentTrack.tags = tags;
    sendPropertiesChanged({{QStringLiteral("Metadata"), metadata()}});
}

// The model lets go of this object first, so that it publishes nothing to it during destruction.
// The name is given up before the object, the reverse of registerOnBus(), so a client that finds
// the name also finds the object.
MprisService::~MprisService()
{
    if (m_model)
        m_model->setNowPlayingCenter(nullptr);
    if (m_connection) {
        m_connection->unregisterService(m_registeredName);
        m_connection->unregisterObject(objectPath);
    }
}

// Exports the object before taking a name, because clients may call as soon as the name appears.
// With process id 4242 the second choice is org.mpris.MediaPlayer2.tolvane.instance4242. If
// neither name can be had, the object is withdrawn again.
bool MprisService::registerOnBus(QDBusConnection connection)
{
    // A call after a successful one also returns false and leaves the first registration in place.
    if (m_connection || !connection.isConnected())
        return false;
    if (!connection.registerObject(objectPath, this, QDBusConnection::ExportAdaptors))
        return false;
    // MPRIS names a second player of the same kind by its process.
    const QString instanceName =
        serviceName + QStringLiteral(".instance") + QString::number(::getpid());
    for (const QString& name : {serviceName, instanceName}) {
        if (connection.registerService(name)) {
            m_connection = connection;
            m_registeredName = name;
            return true;
        }
    }
    connection.unregisterObject(objectPath);
    return false;
}

void MprisService::setRaiseHandler(std::function<void()> raise)
{
    m_raise = std::move(raise);
}

void MprisService::setQuitHandler(std::function<void()> quit)
{
    m_quit = std::move(quit);
}

QStringList MprisService::supportedMimeTypes()
{
    return {
        QStringLiteral("audio/aac"),          QStringLiteral("audio/ac3"),
        QStringLiteral("audio/basic"),        QStringLiteral("audio/flac"),
        QStringLiteral("audio/mp2"),          QStringLiteral("audio/mp4"),
        QStringLiteral("audio/mpeg"),         QStringLiteral("audio/ogg"),
        QStringLiteral("audio/wav"),          QStringLiteral("audio/x-aifc"),
        QStringLiteral("audio/x-aiff"),       QStringLiteral("audio/x-caf"),
        QStringLiteral("audio/x-flac"),       QStringLiteral("audio/x-m4a"),
        QStringLiteral("audio/x-matroska"),   QStringLiteral("audio/x-ms-wma"),
        QStringLiteral("audio/x-opus+ogg"),   QStringLiteral("audio/x-tta"),
        QStringLiteral("audio/x-vorbis+ogg"), QStringLiteral("audio/x-wav"),
        QStringLiteral("audio/x-wavpack"),
    };
}

// Sends nothing by itself; an empty info makes the next publish() show no track.
void MprisService::setNowPlayingInfo(const std::optional<Info>& info)
{
    m_info = info;
}

void MprisService::setPlaybackState(PlaybackState state)
{
    publish(state);
}

void MprisService::setRepeat(bool repeatOn)
{
    const QString status = repeatOn ? QStringLiteral("Track") : QStringLiteral("None");
    if (status == m_sentLoop)
        return;
    m_sentLoop = status;
    sendPropertiesChanged({{QStringLiteral("LoopStatus"), status}});
}

// Relies on m_trackIsNew from the latest publish(), so the publication of a file must come before
// its Open jump. A new track that opens at 30 s is still signalled, as 30000000, and so is a jump
// back to 0 within the same track.
void MprisService::positionJumped(Jump jump, double elapsed)
{
    if (m_sentTrack.number == 0)
        return;
    // Every client starts a new track at 0 by itself.
    if (jump == Jump::Open && m_trackIsNew && elapsed <= 0)
        return;
    // Emitted on the adaptor because that is the object whose signals are exported.
    Q_EMIT m_playerAdaptor->Seeked(microseconds(elapsed));
}

// Builds the track to show, compares it with the one sent and gathers all differences into one
// signal. Track numbers are not reused: file A gets 1, a pause keeps 1, file B gets 2, and A
// opened again gets 3. The number is part of the track id, so a client can tell the two showings
// of A apart.
void MprisService::publish(PlaybackState state)
{
    Track track;
    if (m_info) {
        track.url = m_info->url.toString(QUrl::FullyEncoded);
        // The number is checked too, because the empty track has an empty URL that could otherwise
        // match.
        const bool sameFile = m_sentTrack.number != 0 && m_sentTrack.url == track.url;
        track.number = sameFile ? m_sentTrack.number : ++m_trackNumber;
        track.title = m_info->title;
        track.length = microseconds(m_info->duration);
        track.loudness = m_info->loudness;
        // Tags come later, once read; the same file keeps those it has.
        if (sameFile)
            track.tags = m_sentTrack.tags;
    }
    // Worked out before m_sentTrack is replaced below; afterwards the two numbers would be equal.
    // The tags are loaded on a change of file only, not at each pause or resume.
    m_trackIsNew = track.number != 0 && track.number != m_sentTrack.number;
    if (m_trackIsNew)
        m_tagLoader.load(m_info->url, LocalFile::openablePath(m_info->url));
    else if (track.number == 0)
        m_tagLoader.forget();

    QVariantMap changed;
    const QString status = statusText(state);
    if (status != m_sentStatus) {
        m_sentStatus = status;
        changed.insert(QStringLiteral("PlaybackStatus"), status);
    }
    // The comparison covers every field, so a loudness measured later sends Metadata again under
    // the same track id.
    if (track != m_sentTrack) {
        m_sentTrack = track;
        changed.insert(QStringLiteral("Metadata"), metadata());
    }
    // Added to the same map, so a new file and its neighbours reach clients in one signal.
    noteNavigation(changed);
    if (!changed.isEmpty())
        sendPropertiesChanged(changed);
}

// Describes m_sentTrack, not m_info, which may be newer than what was published. Optional fields
// are left out when empty, and without a track the map holds the track id alone.
QVariantMap MprisService::metadata() const
{
    QVariantMap map;
    if (m_sentTrack.number == 0) {
        map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(noTrack)));
        return map;
    }
    // The id must be a QDBusObjectPath to travel as an object path; a QString would arrive as a
    // plain string.
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(
                   QDBusObjectPath(trackPathPrefix + QString::number(m_sentTrack.number))));
    map.insert(QStringLiteral("mpris:length"), m_sentTrack.length);
    map.insert(QStringLiteral("xesam:title"), m_sentTrack.title);
    map.insert(QStringLiteral("xesam:url"), m_sentTrack.url);
    if (!m_sentTrack.loudness.isEmpty())
        map.insert(QStringLiteral("xesam:comment"), QStringList{m_sentTrack.loudness});
    const TrackTagLoader::Tags& tags = m_sentTrack.tags;
    if (!tags.artists.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), tags.artists);
    if (!tags.album.isEmpty())
        map.insert(QStringLiteral("xesam:album"), tags.album);
    if (!tags.artUrl.isEmpty())
        map.insert(QStringLiteral("mpris:artUrl"), tags.artUrl.toString(QUrl::FullyEncoded));
    return map;
}

qlonglong MprisService::position() const
{
    return m_model ? microseconds(m_model->current()) : 0;
}

// m_sentLoop stays as it is here; it follows in setRepeat() when the model reports the change.
void MprisService::setLoopStatus(const QString& status)
{
    // QtDBus answers a property write before any setter could refuse it, so other values
    // ("Playlist", or a number that QtDBus turned into text) leave the status as it is.
    if (!m_model)
        return;
    if (status == QLatin1String("Track"))
        m_model->setRepeatOn(true);
    else if (status == QLatin1String("None"))
        m_model->setRepeatOn(false);
}

void MprisService::setRate(double rate)
{
    // A client that sets rate 0 means pause; the player knows no other rate than 1.
    if (rate == 0 && m_model)
        m_model->pause();
}

double MprisService::volume() const
{
    return m_model ? m_model->volume() : 1.0;
}

void MprisService::setVolume(double volume)
{
    // MPRIS: a negative volume is silence.
    if (m_model)
        m_model->setVolume(std::max(volume, 0.0));
}

void MprisService::next()
{
    if (m_model)
        m_model->step(1);
}

void MprisService::previous()
{
    if (m_model)
        m_model->step(-1);
}

void MprisService::raise()
{
    if (m_raise)
        m_raise();
}

// The handler is queued, so this method returns to QtDBus before the application begins to quit.
// It is checked again when it runs, since it may have been cleared meanwhile, and the queued call
// is dropped if this object is destroyed first.
void MprisService::quit()
{
    if (!m_quit)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_quit)
                m_quit();
        },
        Qt::QueuedConnection);
}

void MprisService::playPause()
{
    if (m_model)
        m_model->toggle();
}

void MprisService::play()
{
    if (m_model)
        m_model->play();
}

void MprisService::pause()
{
    if (m_model)
        m_model->pause();
}

// Pauses before going back to 0, so that the jump happens while nothing should be playing.
void MprisService::stop()
{
    if (!m_model)
        return;
    m_model->pause();
    m_model->seek(0);
}

// Relative to the current position, negative for backwards: -5000000 skips back 5 s.
void MprisService::seekBy(qlonglong offset)
{
    if (m_model)
        m_model->skip(static_cast<double>(offset) / 1e6);
}

// The position is absolute. While track 2 is shown, a request that names the path ending in /1
// changes nothing.
void MprisService::setPosition(const QDBusObjectPath& trackId, qlonglong position)
{
    // MPRIS: a request for another track than the current one is stale and ignored.
    if (m_sentTrack.number == 0 ||
        trackId.path() != trackPathPrefix + QString::number(m_sentTrack.number))
        return;
    if (m_model)
        m_model->seek(static_cast<double>(position) / 1e6);
}

// Refuses what is not an existing local file, then hands it to the model. If loading ends within
// open() the answer goes out at once, otherwise the reply is held back until the model reports a
// URL or an error.
void MprisService::openUri(const QString& uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")) {
        replyError(QDBusError::errorString(QDBusError::NotSupported),
                   QStringLiteral("only local files can be opened"));
        return;
    }
    // A file URI naming another machine is not a local file.
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) {
        replyError(QDBusError::errorString(QDBusError::NotSupported),
                   QStringLiteral("only local files can be opened"));
        return;
    }
    // By the bytes of the name: a name that is not UTF-8 arrives percent-encoded and has no
    // QString of its own. A stat and nothing more: a FIFO or a device in the file's place is
    // the model's to refuse, which it does at once, never opening it as it is.
    const QByteArray bytes = LocalFile::bytes(url);
    struct stat status {};
    // A relative path, as in "file:song.wav", is refused here; stat() would resolve it against the
    // process's working directory.
    if (!bytes.startsWith('/') || ::stat(bytes.constData(), &status) != 0) {
        replyError(QStringLiteral("org.freedesktop.DBus.Error.FileNotFound"),
                   QStringLiteral("no such file: %1").arg(QFile::decodeName(bytes)));
        return;
    }
    if (!m_model)
        return;
    const QUrl target = LocalFile::urlFromBytes(bytes);
    m_model->open(target);
    // Loaded (a neighbour made ready before), or failed, before open() returned.
    if (m_model->opening().isEmpty()) {
        if (!m_model->error().isEmpty())
            replyError(QDBusError::errorString(QDBusError::Failed), m_model->error());
        return;
    }
    // Opened in the background: the caller hears how it went once it has, without the
    // service waiting for it.
    if (!calledFromDBus() || !m_connection)
        return;
    // Keeps QtDBus from sending the automatic empty reply when this method returns. The message is
    // copied because the call context is valid only during the call.
    setDelayedReply(true);
    const QDBusMessage call = message();
    // The context object of both connections below: deleting it ends them together, and as a child
    // of the service it cannot outlive it.
    auto* answer = new QObject(this);
    // Each connection holds its own copy of this lambda, so the flag is shared between them. It is
    // needed because deleteLater() takes effect only back in the event loop, and a second signal
    // may come before that. A direct delete would destroy the context object while its own slot
    // runs.
    const auto done = [this, answer,
                       replied = std::make_shared<bool>(false)](const QDBusMessage& reply) {
        if (std::exchange(*replied, true))
            return;
        m_connection->send(reply);
        answer->deleteLater();
    };
    connect(m_model, &PlayerModel::urlChanged, answer, [call, done](const QUrl& url) {
        // The file is loaded, or another one opened since has taken its place.
        if (!url.isEmpty())
            done(call.createReply());
    });
    connect(m_model, &PlayerModel::errorChanged, answer, [call, done](const QString& error) {
        if (!error.isEmpty())
            done(call.createErrorReply(QDBusError::errorString(QDBusError::Failed), error));
    });
}

// Before registration nothing is sent, but callers have updated the m_sent fields already, so a
// client that reads the properties later gets current values.
void MprisService::sendPropertiesChanged(const QVariantMap& changed)
{
    if (!m_connection)
        return;
    // QDBusAbstractAdaptor never sends this signal itself.
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The last argument lists properties changed without a value; it stays empty as each change
    // carries its own.
    signal << playerInterface << changed << QStringList();
    m_connection->send(signal);
}

// Does nothing when the method was called from within the process, where no D-Bus message waits
// for an answer.
void MprisService::replyError(const QString& name, const QString& message)
{
    if (calledFromDBus())
        sendErrorReply(name, message);
}
