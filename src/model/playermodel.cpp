#include "playermodel.h"

#include "folderlistheight.h"
#include "nowplaying.h"
#include "peaks.h"
#include "recentdocuments.h"
#include "standardizedpath.h"

#include "audioplayer.h"
#include "audiosource.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <cmath>

namespace {

const QString showFolderKey = QStringLiteral("showFolder");
const QString keepPositionKey = QStringLiteral("keepPosition");
const QString repeatKey = QStringLiteral("repeat");
const QString listHeightKey = QStringLiteral("listHeight");
const QString lastProgressKey = QStringLiteral("lastProgress");

// A start fraction this close to the end would leave nothing to hear.
constexpr double startFractionLimit = 0.999;
// Playing from within this much of the end starts again from the beginning.
constexpr double endTolerance = 0.01;
constexpr int peakBuckets = 1600;

// The file name without its last extension; a name without one stays whole.
QString titleOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

// Runs fn on the GUI thread. The application object outlives every model, so a delivery can
// always be posted; the delivery itself checks that its model still exists. While the
// application object is being destroyed it waits for the pool, and the result has nowhere to go.
template <typename Fn> void deliver(Fn fn)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(fn), Qt::QueuedConnection);
}

} // namespace

PlayerModel::PlayerModel(NowPlayingCenter* nowPlaying, RecentDocuments* recentDocuments,
                         QObject* parent)
    : QObject(parent), m_nowPlaying(nowPlaying), m_recentDocuments(recentDocuments)
{
    m_showFolder = m_settings.boolValue(showFolderKey);
    m_keepPosition = m_settings.boolValue(keepPositionKey);
    m_repeatOn = m_settings.boolValue(repeatKey);
    const double storedHeight = m_settings.doubleValue(listHeightKey);
    m_listHeight = storedHeight > 0 ? std::max(storedHeight, Layout::minFolderListHeight)
                                    : Layout::defaultFolderListHeight;

    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1000 / 30);
    connect(&m_timer, &QTimer::timeout, this, &PlayerModel::tick);
}

PlayerModel::~PlayerModel() = default;

void PlayerModel::setNowPlayingCenter(NowPlayingCenter* center)
{
    m_nowPlaying = center;
}

void PlayerModel::setRecentDocuments(RecentDocuments* recentDocuments)
{
    m_recentDocuments = recentDocuments;
}

template <typename T, typename Signal>
void PlayerModel::publish(T& member, const T& value, Signal signal)
{
    member = value;
    Q_EMIT(this->*signal)(member);
    Q_EMIT changed();
}

void PlayerModel::setShowFolder(bool show)
{
    publish(m_showFolder, show, &PlayerModel::showFolderChanged);
    m_settings.setBool(showFolderKey, show);
}

void PlayerModel::setControlsWidth(double width)
{
    publish(m_controlsWidth, width, &PlayerModel::controlsWidthChanged);
}

void PlayerModel::setKeepPosition(bool keep)
{
    publish(m_keepPosition, keep, &PlayerModel::keepPositionChanged);
    m_settings.setBool(keepPositionKey, keep);
}

void PlayerModel::setRepeatOn(bool repeat)
{
    publish(m_repeatOn, repeat, &PlayerModel::repeatOnChanged);
    m_settings.setBool(repeatKey, repeat);
    if (m_player)
        m_player->setNumberOfLoops(repeat ? -1 : 0);
}

void PlayerModel::setListHeight(double height)
{
    m_listHeight = height;
    m_settings.setDouble(listHeightKey, height);
}

void PlayerModel::setOnOpen(std::function<void(const QUrl&)> onOpen)
{
    m_onOpen = std::move(onOpen);
}

double PlayerModel::progress() const
{
    if (!(m_duration > 0))
        return 0;
    const double p = m_current / m_duration;
    if (std::isnan(p) || p < 0)
        return 0;
    return std::min(p, 1.0);
}

void PlayerModel::open(const QUrl& url)
{
    double start = 0;
    if (m_keepPosition) {
        const double remembered = m_player ? progress() : m_settings.doubleValue(lastProgressKey);
        start = remembered < startFractionLimit ? remembered : 0; // NaN compares false
    }
    if (m_player)
        writeProgress();

    auto ready = readyPlayer(url);
    if (!ready) {
        stopTimer();
        if (m_player)
            m_player->stop();
        m_player.reset();
        publish(m_isPlaying, false, &PlayerModel::isPlayingChanged);
        publish(m_url, QUrl(), &PlayerModel::urlChanged);
        publish(m_title, QString(), &PlayerModel::titleChanged);
        publish(m_duration, 0.0, &PlayerModel::durationChanged);
        publish(m_current, 0.0, &PlayerModel::currentChanged);
        publish(m_peaks, QList<float>(), &PlayerModel::peaksChanged);
        updateNowPlaying();
        publish(m_error,
                QStringLiteral("can't play \u201C") + url.fileName() + QStringLiteral("\u201D"),
                &PlayerModel::errorChanged);
        return;
    }

    std::unique_ptr<AudioPlayer> player = ready.take();
    player->setNumberOfLoops(m_repeatOn ? -1 : 0);
    player->setCurrentTime(start > 0 ? start * player->duration() : 0.0);

    stopTimer();
    if (m_player)
        m_player->stop();
    publish(m_isPlaying, false, &PlayerModel::isPlayingChanged);
    m_player = std::move(player);

    publish(m_url, url, &PlayerModel::urlChanged);
    publish(m_title, titleOf(url.fileName()), &PlayerModel::titleChanged);
    publish(m_duration, m_player->duration(), &PlayerModel::durationChanged);
    publish(m_current, m_player->currentTime(), &PlayerModel::currentChanged);
    publish(m_error, QString(), &PlayerModel::errorChanged);
    publish(m_peaks, QList<float>(), &PlayerModel::peaksChanged);

    if (m_recentDocuments)
        m_recentDocuments->noteNewRecentDocumentURL(url);
    if (m_onOpen)
        m_onOpen(url);
    loadPeaks(url);
    play();
    preloadNeighbours();
}

Result<std::unique_ptr<AudioPlayer>> PlayerModel::readyPlayer(const QUrl& url)
{
    const QString key = standardizedPath(url);
    if (auto it = m_preloaded.find(key); it != m_preloaded.end()) {
        std::unique_ptr<AudioPlayer> player = std::move(it->second);
        m_preloaded.erase(it);
        return player;
    }

    auto created = AudioSource::openPlayer(url.toLocalFile());
    if (created)
        (*created)->prepareToPlay();
    return created;
}

void PlayerModel::play()
{
    if (!m_player)
        return;
    if (m_player->currentTime() >= m_player->duration() - endTolerance)
        m_player->setCurrentTime(0);
    m_player->play();
    publish(m_isPlaying, true, &PlayerModel::isPlayingChanged);
    startTimer();
    updateNowPlaying();
    refreshFolder();
}

void PlayerModel::pause()
{
    if (m_player)
        m_player->pause();
    publish(m_isPlaying, false, &PlayerModel::isPlayingChanged);
    stopTimer();
    tick();
    updateNowPlaying();
    if (m_player)
        writeProgress();
}

void PlayerModel::toggle()
{
    if (m_isPlaying)
        pause();
    else
        play();
}

void PlayerModel::restart()
{
    if (m_player) {
        m_player->setCurrentTime(0);
        publish(m_current, 0.0, &PlayerModel::currentChanged);
        updateNowPlaying();
    }
    if (!m_isPlaying)
        play();
}

void PlayerModel::seek(double seconds)
{
    if (!m_player)
        return;
    double t = seconds;
    if (std::isnan(t) || t < 0)
        t = 0;
    const double end = m_player->duration();
    if (t > end)
        t = end;
    m_player->setCurrentTime(t);
    publish(m_current, t, &PlayerModel::currentChanged);
    updateNowPlaying();
}

void PlayerModel::seekFraction(double fraction)
{
    if (!m_player)
        return;
    double f = fraction;
    if (std::isnan(f) || f < 0)
        f = 0;
    if (f > 1)
        f = 1;
    seek(f * m_duration);
}

void PlayerModel::skip(double seconds)
{
    if (!m_player)
        return;
    seek(m_current + seconds);
}

void PlayerModel::step(int files)
{
    if (m_url.isEmpty())
        return;
    const qsizetype index = folderIndex(standardizedPath(m_url));
    if (index < 0)
        return;
    const qint64 target = static_cast<qint64>(index) + files;
    if (target < 0 || target >= m_folderFiles.size())
        return;
    open(m_folderFiles[target]);
}

qsizetype PlayerModel::folderIndex(const QString& key) const
{
    for (qsizetype i = 0; i < m_folderFiles.size(); ++i) {
        if (standardizedPath(m_folderFiles[i]) == key)
            return i;
    }
    return -1;
}

void PlayerModel::saveProgress()
{
    if (m_player)
        writeProgress();
}

void PlayerModel::writeProgress()
{
    m_settings.setDouble(lastProgressKey, progress());
}

void PlayerModel::startTimer()
{
    // The timer is a child of the model: it dies with it, so a tick never outlives the model.
    m_timer.start();
}

void PlayerModel::stopTimer()
{
    m_timer.stop();
}

void PlayerModel::tick()
{
    if (!m_player)
        return;
    if (m_isPlaying && !m_player->isPlaying()) {
        // Played to its end: rest paused at the beginning of the same file.
        publish(m_isPlaying, false, &PlayerModel::isPlayingChanged);
        stopTimer();
        m_player->setCurrentTime(0);
        publish(m_current, 0.0, &PlayerModel::currentChanged);
        updateNowPlaying();
        return;
    }
    publish(m_current, m_player->currentTime(), &PlayerModel::currentChanged);
}

void PlayerModel::updateNowPlaying()
{
    if (!m_nowPlaying)
        return;
    if (m_url.isEmpty()) {
        m_nowPlaying->setNowPlayingInfo(std::nullopt);
        m_nowPlaying->setPlaybackState(NowPlayingCenter::PlaybackState::Stopped);
        return;
    }
    m_nowPlaying->setNowPlayingInfo(
        NowPlayingCenter::Info{m_title, m_duration, m_current, m_isPlaying ? 1.0 : 0.0});
    m_nowPlaying->setPlaybackState(m_isPlaying ? NowPlayingCenter::PlaybackState::Playing
                                               : NowPlayingCenter::PlaybackState::Paused);
}

void PlayerModel::loadPeaks(const QUrl& url)
{
    m_loadID = QUuid::createUuid();
    const QUuid id = m_loadID;
    const QPointer<PlayerModel> self(this);
    const QString path = url.toLocalFile();
    // A superseded computation runs to its end; its result is dropped on delivery.
    QThreadPool::globalInstance()->start([self, id, path] {
        QList<float> peaks = computePeaks(path, peakBuckets);
        deliver([self, id, peaks = std::move(peaks)] {
            if (self && self->m_loadID == id)
                self->publish(self->m_peaks, peaks, &PlayerModel::peaksChanged);
        });
    });
}

void PlayerModel::refreshFolder()
{
    if (m_url.isEmpty())
        return;
    const QString folder = QFileInfo(standardizedPath(m_url)).path();
    if (!m_folderPath || *m_folderPath != folder)
        m_infoCache.clear();
    m_folderPath = folder;
    const qint64 generation = ++m_scanGeneration;
    const QPointer<PlayerModel> self(this);
    QThreadPool::globalInstance()->start([self, folder, snapshot = m_infoCache, generation] {
        FolderScan::Result result = FolderScan::scan(folder, snapshot);
        deliver([self, folder, generation, result = std::move(result)]() mutable {
            if (self)
                self->deliverScan(generation, folder, std::move(result));
        });
    });
}

void PlayerModel::deliverScan(qint64 generation, const QString& folder, FolderScan::Result result)
{
    if (generation != m_scanGeneration || !m_folderPath || *m_folderPath != folder)
        return;
    m_infoCache = std::move(result.cache);
    // The scan runs at every start of playback: assign only what changed, so that the folder
    // list is not redrawn for nothing.
    if (m_fileInfo != result.infos)
        publish(m_fileInfo, result.infos, &PlayerModel::fileInfoChanged);
    bool sameFiles = m_folderFiles.size() == result.files.size();
    for (qsizetype i = 0; sameFiles && i < m_folderFiles.size(); ++i)
        sameFiles = standardizedPath(m_folderFiles[i]) == standardizedPath(result.files[i]);
    if (!sameFiles)
        publish(m_folderFiles, result.files, &PlayerModel::folderFilesChanged);
    preloadNeighbours();
}

void PlayerModel::preloadNeighbours()
{
    if (m_url.isEmpty())
        return;
    const qsizetype index = folderIndex(standardizedPath(m_url));
    if (index < 0)
        return;
    QList<QUrl> candidates;
    if (index > 0)
        candidates.append(m_folderFiles[index - 1]);
    if (index + 1 < m_folderFiles.size())
        candidates.append(m_folderFiles[index + 1]);
    QStringList keys;
    for (const QUrl& candidate : candidates)
        keys.append(standardizedPath(candidate));

    // Players of files that are no longer neighbours were never started: just drop them.
    std::erase_if(m_preloaded, [&](const auto& entry) { return !keys.contains(entry.first); });

    const QPointer<PlayerModel> self(this);
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QString key = keys[i];
        if (m_preloaded.contains(key) || m_preloading.contains(key))
            continue;
        m_preloading.insert(key);
        QThreadPool::globalInstance()->start([self, key, path = candidates[i].toLocalFile()] {
            // An Ogg Vorbis neighbour is decoded here, so that stepping to it decodes nothing.
            auto player = std::make_shared<std::unique_ptr<AudioPlayer>>();
            if (auto created = AudioSource::openPlayer(path)) {
                *player = created.take();
                (*player)->prepareToPlay();
            }
            deliver([self, key, player] {
                if (self)
                    self->deliverPrepared(key, std::move(*player));
            });
        });
    }
}

void PlayerModel::deliverPrepared(const QString& key, std::unique_ptr<AudioPlayer> player)
{
    m_preloading.erase(key);
    if (!player || m_url.isEmpty())
        return;
    const qsizetype current = folderIndex(standardizedPath(m_url));
    const qsizetype neighbour = folderIndex(key);
    if (current < 0 || neighbour < 0)
        return;
    // The user may have moved on since: keep only a player of a current neighbour.
    if (std::abs(current - neighbour) == 1)
        m_preloaded[key] = std::move(player);
}
