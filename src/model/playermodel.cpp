#include "playermodel.h"

#include "filerating.h"
#include "folderlistheight.h"
#include "localfile.h"
#include "loudnesscache.h"
#include "ratingstore.h"
#include "recentdocuments.h"
#include "settingskeys.h"
#include "standardizedurl.h"

#include "audioplayer.h"
#include "audiosource.h"
#include "distincttitle.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// A start fraction this close to the end would leave nothing to hear.
constexpr double startFractionLimit = 0.999;
// Playing from within this much of the end starts again from the beginning.
constexpr double endTolerance = 0.01;

// A stored bound of the loop region; -1 when absent or no fraction.
double storedFraction(const Settings& settings, const QString& key)
{
    // Text that is no number leaves this false, and NaN fails both comparisons, so either gives
    // -1, as does a stored 1.5.
    bool number = false;
    const double value = settings.value(key).toDouble(&number);
    return number && value >= 0 && value <= 1 ? value : -1;
}

} // namespace

PlayerModel::PlayerModel(NowPlayingCenter* nowPlaying, RecentDocuments* recentDocuments,
                         QObject* parent)
    : QObject(parent), m_recentDocuments(recentDocuments), m_preloader([this] {
          return NeighbourPreloader::Place{m_url, m_folderWatch.files(), startFraction(),
                                           m_levelMatch,
                                           [this](const QString& key) { return loudnessOf(key); }};
      }),
      m_ratingKeeper(m_fileOperations, RatingStore::shared()), m_triage(*this, m_fileOperations)
{
    // Its file is read in the background from now on, while the window is built.
    LoudnessCache::shared();
    m_showFolder = m_settings.boolValue(SettingsKeys::showFolder);
    m_keepPosition = m_settings.boolValue(SettingsKeys::keepPosition);
    m_repeatOn = m_settings.boolValue(SettingsKeys::repeat);
    if (m_keepPosition) {
        m_regionStart = storedFraction(m_settings, SettingsKeys::lastLoopStart);
        m_regionEnd = storedFraction(m_settings, SettingsKeys::lastLoopEnd);
        if (m_regionStart >= 0 && m_regionEnd >= 0 && m_regionStart >= m_regionEnd)
            m_regionStart = m_regionEnd = -1;
    }
    m_levelMatch = m_settings.boolValue(SettingsKeys::levelMatch);
    m_showSpectrogram = m_settings.boolValue(SettingsKeys::showSpectrogram);
    // Raised to the minimum, and lowered to what a screen can show: a height from a damaged
    // or edited file must not make a window of thousands of screens.
    const double storedHeight = m_settings.doubleValue(SettingsKeys::listHeight);
    m_listHeight = storedHeight > 0 ? std::clamp(storedHeight, Layout::minFolderListHeight,
                                                 Layout::maxFolderListHeight)
                                    : Layout::defaultFolderListHeight;

    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1000 / 30);
    connect(&m_timer, &QTimer::timeout, this, &PlayerModel::tick);

    connect(&m_peakLoader, &PeakLoader::loaded, this, [this](const QList<float>& peaks) {
        publish(m_peaks, peaks, &PlayerModel::peaksChanged);
    });
    connect(&m_peakLoader, &PeakLoader::progressed, this, [this](const QList<float>& known) {
        publish(m_peaks, known, &PlayerModel::peaksChanged);
    });
    // The watch assigns only what changed; each assignment is published here.
    connect(&m_folderWatch, &FolderWatch::fileInfoChanged, this,
            [this](const QHash<QString, FileInfo>& fileInfo) {
                Q_EMIT fileInfoChanged(fileInfo);
                Q_EMIT changed();
            });
    connect(&m_folderWatch, &FolderWatch::folderFilesChanged, this,
            [this](const QList<QUrl>& folderFiles) {
                Q_EMIT folderFilesChanged(folderFiles);
                Q_EMIT changed();
                // A file of the same name but another extension may have come or gone.
                m_sharedTitles = SharedTitles(folderFiles);
                if (const QString title = distinctTitle(m_url, m_sharedTitles);
                    !m_url.isEmpty() && title != m_title) {
                    publish(m_title, title, &PlayerModel::titleChanged);
                    updateNowPlaying();
                }
            });
    connect(&m_folderWatch, &FolderWatch::scanDelivered, this, &PlayerModel::preloadNeighbours);
    connect(&m_folderWatch, &FolderWatch::scanDelivered, &m_triage, &Triage::folderListed);
    // Each file's rating is read once while its folder is listed; the loaded one's at each open.
    connect(&m_folderWatch, &FolderWatch::folderFilesChanged, this, [this] {
        // A file taken out or put back brings no file whose rating is not known.
        if (!m_changingListHere)
            m_ratingKeeper.readFolder(m_folderWatch.files());
    });
    connect(&m_ratingKeeper, &RatingKeeper::ratingsChanged, this, &PlayerModel::noteRatings);
    connect(&m_ratingKeeper, &RatingKeeper::storedByPlayer, this, [this] {
        if (std::exchange(m_toldRatingsStayHere, true))
            return;
        tell(QStringLiteral("this drive keeps no ratings: they stay with tolvane player"));
    });
    connect(&m_ratingKeeper, &RatingKeeper::notKept, this, [this](const QString& key) {
        tell(QStringLiteral("can't keep the rating of \u201C") + QFileInfo(key).fileName() +
             QStringLiteral("\u201D"));
    });
    connect(&m_triage, &Triage::canUndoChanged, this, [this](bool canUndo) {
        Q_EMIT canUndoMoveToTrashChanged(canUndo);
        Q_EMIT changed();
    });
    connect(&m_peakLoader, &PeakLoader::loudnessKnown, this, &PlayerModel::noteLoudness);
    for (const auto signal : {&PeakLoader::spectrogramLoaded, &PeakLoader::spectrogramProgressed}) {
        connect(&m_peakLoader, signal, this, [this](const Sonogram& spectrogram) {
            publish(m_spectrogram, spectrogram, &PlayerModel::spectrogramChanged);
        });
    }
    m_spectrogramTimer.setSingleShot(true);
    m_spectrogramTimer.setInterval(spectrogramDelay);
    connect(&m_spectrogramTimer, &QTimer::timeout, this, &PlayerModel::requestSpectrogram);
    connect(&m_preloader, &NeighbourPreloader::loudnessKnown, this, &PlayerModel::noteLoudness);
    connect(&m_preparation, &PlayerPreparation::ready, this, &PlayerModel::preparationReady);

    setNowPlayingCenter(nowPlaying);
}

PlayerModel::~PlayerModel() = default;

// A center attached later gets the repeat setting and the full current state right away; null
// detaches it.
void PlayerModel::setNowPlayingCenter(NowPlayingCenter* center)
{
    m_nowPlaying = center;
    if (!m_nowPlaying)
        return;
    m_nowPlaying->setRepeat(m_repeatOn);
    updateNowPlaying();
}

void PlayerModel::setRecentDocuments(RecentDocuments* recentDocuments)
{
    m_recentDocuments = recentDocuments;
}

// Assigns first, so that a slot reading the model sees the new value, then emits the member's own
// signal and the general one. Equal values are not filtered out: a caller that wants to tell only
// of changes has to compare first, as noteSoundServer() does.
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
    m_settings.setBool(SettingsKeys::showFolder, show);
}

void PlayerModel::setControlsWidth(double width)
{
    publish(m_controlsWidth, width, &PlayerModel::controlsWidthChanged);
}

// The start fraction of the next file depends on this setting, so the preloader has to aim again.
void PlayerModel::setKeepPosition(bool keep)
{
    publish(m_keepPosition, keep, &PlayerModel::keepPositionChanged);
    m_settings.setBool(SettingsKeys::keepPosition, keep);
    m_preloader.reaim();
}

// The player is given -1 loops for repeat and 0 for none. open() gives a new player the same, so
// the setting outlives a change of file.
void PlayerModel::setRepeatOn(bool repeat)
{
    publish(m_repeatOn, repeat, &PlayerModel::repeatOnChanged);
    m_settings.setBool(SettingsKeys::repeat, repeat);
    if (m_nowPlaying)
        m_nowPlaying->setRepeat(repeat);
    if (m_player)
        m_player->setNumberOfLoops(repeat ? -1 : 0);
}

// The gain changes on the loaded player at once, without reopening it; the prepared neighbours
// follow through reaim().
void PlayerModel::setLevelMatch(bool on)
{
    publish(m_levelMatch, on, &PlayerModel::levelMatchChanged);
    m_settings.setBool(SettingsKeys::levelMatch, on);
    if (m_player)
        m_player->setGain(static_cast<float>(gainFor(standardizedPath(m_url))));
    m_preloader.reaim();
}

void PlayerModel::setVolume(double volume)
{
    if (std::isnan(volume))
        return;
    const double level = std::clamp(volume, 0.0, AudioPlayer::maxVolume);
    m_volumeKnown = true;
    publish(m_volume, level, &PlayerModel::volumeChanged);
    if (m_player)
        m_player->setVolume(level);
}

void PlayerModel::followVolume(AudioPlayer& player)
{
    if (m_volumeKnown)
        player.setVolume(m_volume);
    // The server's word arrives on its own thread; the player is named, not touched, there.
    QPointer<PlayerModel> self(this);
    const AudioPlayer* id = &player;
    player.setVolumeListener([self, id](double volume) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, volume] {
                if (self)
                    self->noteServerVolume(id, volume);
            },
            Qt::QueuedConnection);
    });
}

void PlayerModel::noteServerVolume(const AudioPlayer* player, double volume)
{
    // A stream of a file left since says nothing about the one playing.
    if (m_player.get() != player)
        return;
    m_volumeKnown = true;
    if (volume != m_volume)
        publish(m_volume, volume, &PlayerModel::volumeChanged);
}

std::optional<Loudness> PlayerModel::loudnessOf(const QString& key) const
{
    const auto found = m_loudness.constFind(key);
    if (found == m_loudness.cend())
        return std::nullopt;
    return *found;
}

// A file not measured yet still goes through LevelMatch, with no loudness; with matching off the
// gain is 1 whatever is known.
double PlayerModel::gainFor(const QString& key) const
{
    return m_levelMatch ? LevelMatch::gain(loudnessOf(key)) : 1.0;
}

// Receives the loudness of the loaded file and of neighbours alike, hence the key. Only the loaded
// file's own changes the gain and the published info, while any of them can matter to a prepared
// neighbour.
void PlayerModel::noteLoudness(const QString& key, const Loudness& loudness)
{
    m_loudness.insert(key, loudness);
    Q_EMIT loudnessChanged(m_loudness);
    Q_EMIT changed();
    if (m_player && key == standardizedPath(m_url)) {
        m_player->setGain(static_cast<float>(gainFor(key)));
        updateNowPlaying();
    }
    m_preloader.reaim();
}

void PlayerModel::setShowSpectrogram(bool show)
{
    publish(m_showSpectrogram, show, &PlayerModel::showSpectrogramChanged);
    m_settings.setBool(SettingsKeys::showSpectrogram, show);
    requestSpectrogram();
}

void PlayerModel::setSpectrogramColumns(int columns)
{
    m_spectrogramColumns = std::clamp(columns, 1, Sonogram::maxColumns);
    // A resize in steps asks once, when it rests.
    if (m_spectrogramAsked > 0 && m_spectrogramColumns > m_spectrogramAsked)
        m_spectrogramTimer.start();
}

void PlayerModel::requestSpectrogram()
{
    if (!spectrogramVisible() || m_spectrogramColumns <= m_spectrogramAsked)
        return;
    m_spectrogramTimer.stop();
    m_spectrogramAsked = m_spectrogramColumns;
    m_peakLoader.loadSpectrogram(LocalFile::openablePath(m_url), standardizedPath(m_url),
                                 m_spectrogramAsked);
}

// Stored as given; the limits are applied when the constructor reads it back.
void PlayerModel::setListHeight(double height)
{
    m_listHeight = height;
    m_settings.setDouble(SettingsKeys::listHeight, height);
}

void PlayerModel::setOnOpen(std::function<void(const QUrl&)> onOpen)
{
    m_onOpen = std::move(onOpen);
}

void PlayerModel::setOutputFactory(OutputFactory output)
{
    m_output = output;
    m_preloader.setOutputFactory(std::move(output));
}

// The played fraction, in 0 to 1 whatever the player states: 30 s of 120 s is 0.25, a position
// past the end is 1, and an unknown duration or a NaN position is 0.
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
    const QString key = standardizedPath(url);
    if (std::unique_ptr<AudioPlayer> prepared = m_preloader.take(key)) {
        m_opening.clear();
        install(url, std::move(prepared));
        return;
    }
    m_opening = url;
    if (!m_preparation.holds(key)) {
        m_preparation.start(key, LocalFile::openablePath(url), m_levelMatch, loudnessOf(key),
                            m_output);
        return;
    }
    // The file given at start, made ready while the window was built: now, or when it is.
    preparationReady(key);
}

void PlayerModel::preparationReady(const QString& key)
{
    if (m_opening.isEmpty() || standardizedPath(m_opening) != key)
        return;
    std::optional<PlayerPreparation::Ready> ready = m_preparation.take(key);
    if (!ready)
        return;
    const QUrl url = std::exchange(m_opening, QUrl());
    // A file measured before plays and is published with its loudness from the start.
    if (ready->loudness && !m_loudness.contains(key))
        noteLoudness(key, *ready->loudness);
    install(url, std::move(ready->player));
}

void PlayerModel::install(const QUrl& url, Result<std::unique_ptr<AudioPlayer>> ready)
{
    const double start = startFraction();
    if (!m_keepPosition && (m_regionStart >= 0 || m_regionEnd >= 0))
        setRegion(-1, -1);
    if (m_player)
        writeProgress();

    if (!ready) {
        unload();
        m_failedUrl = url;
        publish(m_error,
                QStringLiteral("can't play \u201C") + url.fileName() + QStringLiteral("\u201D"),
                &PlayerModel::errorChanged);
        return;
    }

    std::unique_ptr<AudioPlayer> player = ready.take();
    player->setNumberOfLoops(m_repeatOn ? -1 : 0);
    player->setGain(static_cast<float>(gainFor(standardizedPath(url))));
    followVolume(*player);
    player->setCurrentTime(start > 0 ? start * player->duration() : 0.0);
    // Before it plays: a prepared neighbour's first buffer stays when it holds for the region.
    applyRegion(*player);

    stopTimer();
    // Stopped by the next play(), which starts the new sound where the old one fades out.
    if (m_player) {
        m_previous = std::move(m_player);
        m_previousKeptTime = start > 0;
    }
    publish(m_isPlaying, false, &PlayerModel::isPlayingChanged);
    m_player = std::move(player);
    m_failedUrl.clear();
    m_loopsHeard = m_player->loopsHeard();

    publish(m_url, url, &PlayerModel::urlChanged);
    publish(m_title, distinctTitle(url, m_sharedTitles), &PlayerModel::titleChanged);
    publish(m_duration, m_player->duration(), &PlayerModel::durationChanged);
    publish(m_current, m_player->currentTime(), &PlayerModel::currentChanged);
    publish(m_error, QString(), &PlayerModel::errorChanged);
    publish(m_peaks, QList<float>(), &PlayerModel::peaksChanged);
    publish(m_spectrogram, Sonogram(), &PlayerModel::spectrogramChanged);
    const QString key = standardizedPath(url);
    publish(m_rating, m_ratingKeeper.ratingOf(key), &PlayerModel::ratingChanged);
    m_ratingKeeper.readFile(key);

    if (m_recentDocuments)
        m_recentDocuments->noteNewRecentDocumentURL(url);
    if (m_onOpen)
        m_onOpen(url);
    // Shown at the open, the spectrogram comes from the read that makes the peaks.
    m_spectrogramTimer.stop();
    m_spectrogramAsked = m_showSpectrogram ? m_spectrogramColumns : 0;
    m_peakLoader.load(LocalFile::openablePath(url), standardizedPath(url), m_spectrogramAsked);
    const double startsAt = standsAtTheEnd() ? 0 : m_current;
    play();
    noteJump(NowPlayingCenter::Jump::Open, startsAt);
    preloadNeighbours();
}

void PlayerModel::unload()
{
    // An open on its way would load a file after all.
    m_opening.clear();
    stopTimer();
    if (m_player)
        m_player->stop();
    m_player.reset();
    m_failedUrl.clear();
    publish(m_isPlaying, false, &PlayerModel::isPlayingChanged);
    publish(m_url, QUrl(), &PlayerModel::urlChanged);
    publish(m_title, QString(), &PlayerModel::titleChanged);
    publish(m_duration, 0.0, &PlayerModel::durationChanged);
    publish(m_current, 0.0, &PlayerModel::currentChanged);
    publish(m_peaks, QList<float>(), &PlayerModel::peaksChanged);
    publish(m_spectrogram, Sonogram(), &PlayerModel::spectrogramChanged);
    m_spectrogramAsked = 0;
    m_spectrogramTimer.stop();
    publish(m_rating, 0, &PlayerModel::ratingChanged);
    // Peaks of the file just unloaded must not arrive after all.
    m_peakLoader.forget();
    updateNowPlaying();
}

void PlayerModel::rate(int stars)
{
    if (m_url.isEmpty() || stars < 0 || stars > FileRating::maxHalfStars / 2)
        return;
    m_ratingKeeper.rate(standardizedPath(m_url), stars * 2);
}

void PlayerModel::moveToTrash()
{
    m_triage.moveToTrash();
}

void PlayerModel::undoMoveToTrash()
{
    m_triage.undo();
}

void PlayerModel::tell(const QString& notice)
{
    publish(m_notice, notice, &PlayerModel::noticeChanged);
}

void PlayerModel::noteRatings()
{
    Q_EMIT ratingsChanged(m_ratingKeeper.ratings());
    Q_EMIT changed();
    const int rating = m_url.isEmpty() ? 0 : m_ratingKeeper.ratingOf(standardizedPath(m_url));
    if (rating == m_rating)
        return;
    publish(m_rating, rating, &PlayerModel::ratingChanged);
    updateNowPlaying();
}

std::optional<FileInfo> PlayerModel::forgetFile(const QString& key)
{
    m_changingListHere = true;
    std::optional<FileInfo> info = m_folderWatch.remove(key);
    m_changingListHere = false;
    if (m_loudness.remove(key)) {
        Q_EMIT loudnessChanged(m_loudness);
        Q_EMIT changed();
    }
    // A neighbour no longer: its player goes, and the file beside it is prepared instead.
    preloadNeighbours();
    return info;
}

void PlayerModel::listFile(const QUrl& url, const QString& key, const FileInfo& info)
{
    m_changingListHere = true;
    m_folderWatch.insert(url, key, info);
    m_changingListHere = false;
}

void PlayerModel::prepare(const QUrl& url)
{
    const QString key = standardizedPath(url);
    m_preparation.start(key, LocalFile::openablePath(url), m_levelMatch, loudnessOf(key), m_output);
}

double PlayerModel::startFraction()
{
    if (!m_keepPosition)
        return 0;
    // The player's own position rather than the last tick's: a step keeps the moment it is
    // made, not one up to a tick before.
    const double remembered =
        m_player
            ? (m_duration > 0 ? std::clamp(m_player->currentTime() / m_duration, 0.0, 1.0) : 0.0)
            : m_settings.doubleValue(SettingsKeys::lastProgress);
    return remembered < startFractionLimit ? remembered : 0; // NaN compares false
}

void PlayerModel::play()
{
    if (!m_player)
        return;
    const bool fromTheEnd = standsAtTheEnd();
    if (fromTheEnd)
        m_player->setCurrentTime(0);
    // The first play after a step starts as the file stepped from fades out, and with keep
    // position goes on in time from where that one was.
    if (std::unique_ptr<AudioPlayer> previous = std::move(m_previous))
        m_player->playAfter(*previous, m_previousKeptTime && !fromTheEnd);
    else
        m_player->play();
    publish(m_isPlaying, true, &PlayerModel::isPlayingChanged);
    noteSoundServer();
    startTimer();
    updateNowPlaying();
    if (fromTheEnd)
        noteJump(NowPlayingCenter::Jump::Seek, 0);
    refreshFolder();
}

void PlayerModel::noteSoundServer()
{
    // Asked on every tick: told only when it changes.
    if (const bool missing = m_player->missesSoundServer(); missing != m_soundServerMissing)
        publish(m_soundServerMissing, missing, &PlayerModel::soundServerMissingChanged);
}

// Needs a loaded player. In a file of 60 s, 59.995 counts as the end and 59.98 does not.
bool PlayerModel::standsAtTheEnd()
{
    return m_player->currentTime() >= m_player->duration() - endTolerance;
}

void PlayerModel::pause()
{
    if (m_player)
        m_player->pause();
    // Cleared before tick(), which would otherwise take the silent player for one that has played
    // to its end and rewind it. That tick then fetches the exact position, which the publication
    // and the stored progress below rely on.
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

// While playing, the sound just goes on from 0; when paused, play() is needed to start it.
void PlayerModel::restart()
{
    if (m_player) {
        m_player->setCurrentTime(0);
        publish(m_current, 0.0, &PlayerModel::currentChanged);
        updateNowPlaying();
        noteJump(NowPlayingCenter::Jump::Seek, 0);
    }
    if (!m_isPlaying)
        play();
}

// Takes any number: NaN and negatives go to 0, and 200 in a file of 180 s goes to 180. The
// position is published at once, so a paused file shows it without waiting for a tick.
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
    noteJump(NowPlayingCenter::Jump::Seek, t);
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
    // A fraction of 0.25 in a file of 240 s seeks to 60 s.
    seek(f * m_duration);
}

// Counts from the last published position and leaves the limits to seek(): 15 s back from 10 s
// gives -5, which becomes 0.
void PlayerModel::skip(double seconds)
{
    if (!m_player)
        return;
    seek(m_current + seconds);
}

void PlayerModel::step(int files)
{
    if (const std::optional<QUrl> next = stepTarget(files))
        open(*next);
}

bool PlayerModel::canStep(int files) const
{
    return stepTarget(files).has_value();
}

std::optional<QUrl> PlayerModel::stepTarget(int files) const
{
    // A file that failed to open leaves nothing loaded, but stepping goes on from its place.
    // While an open is under way, from the file it opens: two presses step two files on.
    const QUrl& from = !m_opening.isEmpty() ? m_opening : m_url.isEmpty() ? m_failedUrl : m_url;
    if (from.isEmpty())
        return std::nullopt;
    const FileList& list = m_folderWatch.files();
    const qsizetype index = list.indexOf(standardizedPath(from));
    if (index < 0)
        return std::nullopt;
    const qint64 target = static_cast<qint64>(index) + files;
    if (target < 0 || target >= list.size())
        return std::nullopt;
    return list.urls()[target];
}

// With nothing loaded the stored progress is left alone; progress() would be 0 and overwrite it.
void PlayerModel::saveProgress()
{
    if (m_player)
        writeProgress();
}

// Written whether or not keep position is on, so the last place is there if the setting is turned
// on later.
void PlayerModel::writeProgress()
{
    m_settings.setDouble(SettingsKeys::lastProgress, progress());
}

void PlayerModel::markRegionStart()
{
    markRegion(true);
}

void PlayerModel::markRegionEnd()
{
    markRegion(false);
}

void PlayerModel::clearRegion()
{
    setRegion(-1, -1);
}

// Works as a toggle: marking a bound that is already set removes it and leaves the other.
// Otherwise the bound is put at the current position.
void PlayerModel::markRegion(bool start)
{
    if (!m_player || !(m_duration > 0))
        return;
    if ((start ? m_regionStart : m_regionEnd) >= 0) {
        start ? setRegion(-1, m_regionEnd) : setRegion(m_regionStart, -1);
        return;
    }
    // Asks the player itself, as m_current can be a tick old.
    const double at = std::clamp(m_player->currentTime() / m_duration, 0.0, 1.0);
    double from = start ? at : m_regionStart;
    double to = start ? m_regionEnd : at;
    // Marking the start behind the end swaps the two: with the end at 0.3, a start marked at 0.6
    // gives the region 0.3 to 0.6. An absent bound is -1 and takes no part.
    if (from >= 0 && to >= 0 && from > to)
        std::swap(from, to);
    // For the length test an absent bound stands for the file's own start or end. A region shorter
    // than the player can loop is ignored and the old one stays.
    const double first = std::max(from, 0.0);
    const double last = to >= 0 ? to : 1.0;
    if ((last - first) * m_duration < AudioPlayer::minLoopSeconds)
        return;
    setRegion(from, to);
    // The position now lies at the region's end, after marking the end or after a swap, so
    // playback goes back to the region's start: to 0.3 in the case of 0.3 to 0.6.
    if (m_repeatOn && to >= 0 && at >= to)
        seek(first * m_duration);
}

// A bound of -1 means none. Its key is removed instead of stored, and storedFraction() reads the
// missing key as -1 again.
void PlayerModel::setRegion(double start, double end)
{
    publish(m_regionStart, start, &PlayerModel::regionStartChanged);
    publish(m_regionEnd, end, &PlayerModel::regionEndChanged);
    for (const auto& [key, value] : {std::pair{SettingsKeys::lastLoopStart, start},
                                     std::pair{SettingsKeys::lastLoopEnd, end}}) {
        if (value >= 0)
            m_settings.setDouble(key, value);
        else
            m_settings.remove(key);
    }
    if (m_player)
        applyRegion(*m_player);
}

void PlayerModel::applyRegion(AudioPlayer& player) const
{
    // Uses this player's own duration, since open() calls this before the player becomes the
    // loaded one. Bounds 0.25 and 0.5 of 80 s give 20 s to 40 s; without an end the region is
    // unbounded, so it does not depend on the stated length.
    const double duration = player.duration();
    player.setLoopRegion(m_regionStart >= 0 ? m_regionStart * duration : 0,
                         m_regionEnd >= 0 ? m_regionEnd * duration
                                          : std::numeric_limits<double>::infinity());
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
    // A header may misstate the length: the player knows better once it has decoded the end.
    if (const double duration = m_player->duration(); duration != m_duration) {
        // The player holds its region in seconds, so the fractions have to be converted again with
        // the corrected duration.
        publish(m_duration, duration, &PlayerModel::durationChanged);
        applyRegion(*m_player);
        updateNowPlaying();
    }
    // Only a player that stopped by itself gets here, because pause() clears m_isPlaying before it
    // ticks.
    if (m_isPlaying && !m_player->isPlaying()) {
        // Played to its end: rest paused at the beginning of the same file.
        publish(m_isPlaying, false, &PlayerModel::isPlayingChanged);
        stopTimer();
        m_player->setCurrentTime(0);
        publish(m_current, 0.0, &PlayerModel::currentChanged);
        updateNowPlaying();
        noteJump(NowPlayingCenter::Jump::Seek, 0);
        return;
    }
    publish(m_current, m_player->currentTime(), &PlayerModel::currentChanged);
    noteSoundServer();
    // With keep position on, the neighbours follow the position.
    m_preloader.reaim();
    // The player reports each wrap of the repeat loop as it is heard.
    if (const int64_t loops = m_player->loopsHeard(); loops != m_loopsHeard) {
        // Several wraps between two ticks are told as one jump, with the position published just
        // above.
        m_loopsHeard = loops;
        noteJump(NowPlayingCenter::Jump::Loop, m_current);
    }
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
    const std::optional<Loudness> loudness = loudnessOf(standardizedPath(m_url));
    m_nowPlaying->setNowPlayingInfo(
        NowPlayingCenter::Info{m_url, m_title, m_duration, m_current, m_isPlaying ? 1.0 : 0.0,
                               loudness ? formatLoudness(*loudness) : QString(), m_rating});
    m_nowPlaying->setPlaybackState(m_isPlaying ? NowPlayingCenter::PlaybackState::Playing
                                               : NowPlayingCenter::PlaybackState::Paused);
}

// Callers publish the new position first and then tell of the jump; a loop wrap is told without a
// publication.
void PlayerModel::noteJump(NowPlayingCenter::Jump jump, double position)
{
    if (m_nowPlaying)
        m_nowPlaying->positionJumped(jump, position);
}

// play() ends with this, so resuming after a pause refreshes the folder as well as opening a file.
void PlayerModel::refreshFolder()
{
    if (!m_url.isEmpty())
        m_folderWatch.refresh(m_url);
}

// Runs at the end of open() and again when a scan is delivered, since the list of neighbours may
// not be known until then.
void PlayerModel::preloadNeighbours()
{
    m_preloader.preloadNeighbours();
}
