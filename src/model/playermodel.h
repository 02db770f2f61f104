#pragma once

#include "distincttitle.h"
#include "fileoperations.h"
#include "folderwatch.h"
#include "loudness.h"
#include "neighbourpreloader.h"
#include "nowplaying.h"
#include "peakloader.h"
#include "playerpreparation.h"
#include "ratingkeeper.h"
#include "settings.h"
#include "triage.h"

#include "audioplayer.h"
#include "fileinfo.h"
#include "result.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AudioPlayer;
class RecentDocuments;

// The one model of the player: what is loaded and playing, the transport operations, the
// playback tick and the persisted settings. Lives on the GUI thread and is used there only.
// Its background jobs belong to companions that it calls at fixed points: the waveform peaks
// (PeakLoader, started by open), the folder scan (FolderWatch, started by play; its delivery
// prepares the neighbours) and the neighbour players (NeighbourPreloader, taken by open). Times
// are seconds.
//
// Every published property has a NOTIFY signal that carries the new value and fires on every
// assignment, also of an equal value; changed() fires after each of them. Setting a persisted
// property (showFolder, keepPosition, repeatOn, levelMatch, listHeight, showSpectrogram) writes
// the settings
// file at once.
class PlayerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url NOTIFY urlChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(QList<float> peaks READ peaks NOTIFY peaksChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QList<QUrl> folderFiles READ folderFiles NOTIFY folderFilesChanged)
    Q_PROPERTY(QHash<QString, FileInfo> fileInfo READ fileInfo NOTIFY fileInfoChanged)
    Q_PROPERTY(bool showFolder READ showFolder WRITE setShowFolder NOTIFY showFolderChanged)
    Q_PROPERTY(
        double controlsWidth READ controlsWidth WRITE setControlsWidth NOTIFY controlsWidthChanged)
    Q_PROPERTY(bool keepPosition READ keepPosition WRITE setKeepPosition NOTIFY keepPositionChanged)
    Q_PROPERTY(bool repeatOn READ repeatOn WRITE setRepeatOn NOTIFY repeatOnChanged)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool folderVisible READ folderVisible NOTIFY changed)
    Q_PROPERTY(bool soundServerMissing READ soundServerMissing NOTIFY soundServerMissingChanged)
    Q_PROPERTY(double regionStart READ regionStart NOTIFY regionStartChanged)
    Q_PROPERTY(double regionEnd READ regionEnd NOTIFY regionEndChanged)
    Q_PROPERTY(bool levelMatch READ levelMatch WRITE setLevelMatch NOTIFY levelMatchChanged)
    Q_PROPERTY(QHash<QString, Loudness> loudness READ loudness NOTIFY loudnessChanged)
    Q_PROPERTY(int rating READ rating NOTIFY ratingChanged)
    Q_PROPERTY(QHash<QString, int> ratings READ ratings NOTIFY ratingsChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool canUndoMoveToTrash READ canUndoMoveToTrash NOTIFY canUndoMoveToTrashChanged)
    Q_PROPERTY(bool showSpectrogram READ showSpectrogram WRITE setShowSpectrogram NOTIFY
                   showSpectrogramChanged)
    Q_PROPERTY(Sonogram spectrogram READ spectrogram NOTIFY spectrogramChanged)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged)

public:
    // Reads the settings now. The two services are optional (absent: nothing is published)
    // and must outlive the model or be taken back with the setters. A Now Playing centre is
    // told the repeat setting and the current state as soon as it is given.
    explicit PlayerModel(NowPlayingCenter* nowPlaying = nullptr,
                         RecentDocuments* recentDocuments = nullptr, QObject* parent = nullptr);
    ~PlayerModel() override;

    void setNowPlayingCenter(NowPlayingCenter* center);
    void setRecentDocuments(RecentDocuments* recentDocuments);

    // Empty when nothing is loaded; exactly the URL given to open().
    QUrl url() const { return m_url; }
    // distinctTitle() of the loaded file, published again when the folder's files change it;
    // empty when nothing is loaded.
    QString title() const { return m_title; }
    // The last play found no sound server to play on: the file plays on, silently, and sound
    // returns by itself when a server answers.
    bool soundServerMissing() const { return m_soundServerMissing; }
    double duration() const { return m_duration; }
    double current() const { return m_current; }
    bool isPlaying() const { return m_isPlaying; }
    // 0 ... 1; empty until computed for the loaded file. While a long file is read, the buckets
    // not read yet are unknownPeak (PeakLoader::progressed).
    QList<float> peaks() const { return m_peaks; }
    // The text of the last failed open(); empty (absent) after a successful one.
    QString error() const { return m_error; }
    // The playable audio files of the loaded file's folder in name order; kept from the
    // previous folder until the first scan of a new one delivers.
    QList<QUrl> folderFiles() const { return m_folderWatch.folderFiles(); }
    // The description of each file of folderFiles(), by standardized path.
    QHash<QString, FileInfo> fileInfo() const { return m_folderWatch.fileInfo(); }
    bool showFolder() const { return m_showFolder; }
    // Width of the title-bar controls at the window's right edge, in points.
    double controlsWidth() const { return m_controlsWidth; }
    bool keepPosition() const { return m_keepPosition; }
    bool repeatOn() const { return m_repeatOn; }
    // The loop region's bounds as fractions of the loaded file's length, -1 where not set (the
    // file's start, or its end). With repeat on the sound loops between them; without, it plays
    // through. Kept across files and restarts like the position when keep position is on; an
    // open clears them otherwise. A seek, also out of the region, keeps them.
    double regionStart() const { return m_regionStart; }
    double regionEnd() const { return m_regionEnd; }
    // Every file plays at LevelMatch::targetLoudness, as far as its true peak allows; one whose
    // loudness is not known yet plays at unity until it is. Persisted.
    bool levelMatch() const { return m_levelMatch; }
    // The loudness of the files measured or found in the loudness cache so far (the loaded one
    // and its neighbours as they are prepared), by standardized path.
    QHash<QString, Loudness> loudness() const { return m_loudness; }
    std::optional<Loudness> loudnessOf(const QString& key) const;
    // The playing stream's own volume at the sound server, as the desktop's mixer shows it (1
    // is its 100 %), not a gain on the samples: kept across files, each new stream starts at
    // it. A change made in a mixer comes back here; until the user or the server set one it
    // reads 1 and the server chooses. Not persisted.
    double volume() const { return m_volume; }
    // Height of the folder list in points (not published).
    double listHeight() const { return m_listHeight; }
    // The loaded file's rating in half-stars (FileRating: 0 none, 10 five stars), as the file
    // or the player's store keeps it; 0 with nothing loaded.
    int rating() const { return m_rating; }
    // The ratings known of the files listed and played, rated ones only, by standardized path.
    QHash<QString, int> ratings() const { return m_ratingKeeper.ratings(); }
    // The latest thing the player has to tell the user that no other property shows (a file
    // that could not be moved to the trash or back, where ratings are kept); assigned each time.
    QString notice() const { return m_notice; }
    // A file moved to the trash in this run can be put back.
    bool canUndoMoveToTrash() const { return m_triage.canUndo(); }
    // The view shows the loaded file's spectrogram instead of its waveform. Persisted.
    bool showSpectrogram() const { return m_showSpectrogram; }
    bool spectrogramVisible() const { return m_showSpectrogram && !m_url.isEmpty(); }
    // The loaded file's spectrogram while showSpectrogram is on (computed when it is first
    // turned on for the file, or with the peaks when it is on at the open), of at least
    // spectrogramColumns() columns; empty until computed, and for a file without audio. While a
    // long file is read, the columns not read yet are not known (Sonogram::known).
    Sonogram spectrogram() const { return m_spectrogram; }
    // How many columns the view draws the spectrogram in (its width in device pixels); a
    // spectrogram with fewer is computed again once the number has held for spectrogramDelay
    // (not published).
    int spectrogramColumns() const { return m_spectrogramColumns; }
    static constexpr int spectrogramDelay = 500;

    void setShowFolder(bool show);
    void setControlsWidth(double width);
    void setKeepPosition(bool keep);
    void setRepeatOn(bool repeat);
    void setLevelMatch(bool on);
    // Within 0 ... AudioPlayer::maxVolume; anything else but a number is taken as the nearest.
    void setVolume(double volume);
    // Stored as given; the caller keeps it at least the minimum folder-list height.
    void setListHeight(double height);
    void setShowSpectrogram(bool show);
    void setSpectrogramColumns(int columns);

    // Called with the URL after every successful open().
    void setOnOpen(std::function<void(const QUrl&)> onOpen);
    // Where the players made from now on play (tests give a null output on a clock of their
    // own); the sound server, else the null output, until set.
    void setOutputFactory(OutputFactory output);

    // current / duration within 0 ... 1; 0 while the duration is unknown.
    double progress() const;
    bool folderVisible() const { return m_showFolder && !m_url.isEmpty(); }

    // Loads the file and plays it; on failure unloads and sets error(). Returns at once: a
    // neighbour made ready in the background is loaded before it returns; any other file is
    // opened and its first buffer decoded on a thread of its own (an Ogg Vorbis file that is
    // not in the decode cache starts decoding there), while the file before plays on, and is
    // loaded (or the failure published) when that is done. Of several opens in a row the last
    // one counts.
    void open(const QUrl& url);
    // The file an open is under way for, until it is loaded or has failed; empty otherwise.
    QUrl opening() const { return m_opening; }
    // Starts making the player of url ready on a thread of its own (opened, first buffer
    // decoded, output stream open and paused), so that an open(url) soon after finds it ready
    // or waits only for the rest: for the file given at start, while the window is built.
    void prepare(const QUrl& url);
    void play();
    void pause();
    void toggle();
    void restart();
    void seek(double seconds);
    void seekFraction(double fraction);
    void skip(double seconds);
    // Mark the region's start or end at the position; where that bound is set already, they
    // clear it. A start after the end (or an end before the start) swaps the two; a region
    // shorter than AudioPlayer::minLoopSeconds is refused. A mark that leaves the position at
    // the region's end closes the loop there: with repeat on the sound goes back to its start.
    void markRegionStart();
    void markRegionEnd();
    void clearRegion();
    // Opens the file that many places away in folderFiles(); stops at both ends. After a
    // failed open it goes on from the failed file's place, although nothing is loaded.
    void step(int files);
    // Rates the loaded file 1 to 5 stars; 0 clears its rating. Shown at once, kept on the file
    // (or in the player's store, which notice tells once per run) in the background.
    void rate(int stars);
    // Moves the loaded file to the trash and goes on with the next one (Triage).
    void moveToTrash();
    // Puts the file moved to the trash last back, lists and opens it (Triage).
    void undoMoveToTrash();
    // Stops and unloads the loaded file, and drops an open on its way: the empty state.
    void unload();
    // Whether step(files) would open a file: the folder has one that many places away.
    bool canStep(int files) const;
    // Remembers the relative position of the loaded file for the next start.
    void saveProgress();
    // Scans the loaded file's folder in the background; the result arrives queued and is
    // assigned only where it changed. Only the newest scan's result is applied.
    void refreshFolder();
    // Prepares players for the files just before and after the loaded one in folderFiles(),
    // in the background, so that stepping to them starts at once.
    void preloadNeighbours();
    // Publishes what is loaded, its position and state to the Now Playing centre. Each jump
    // of the position (a seek, skip or restart, the rewind at the end, a loop, an open) is
    // noticed to it right after, so that it need not guess from the positions.
    void updateNowPlaying();

Q_SIGNALS:
    void urlChanged(const QUrl& url);
    void titleChanged(const QString& title);
    void durationChanged(double duration);
    void currentChanged(double current);
    void isPlayingChanged(bool isPlaying);
    void peaksChanged(const QList<float>& peaks);
    void errorChanged(const QString& error);
    void folderFilesChanged(const QList<QUrl>& folderFiles);
    void fileInfoChanged(const QHash<QString, FileInfo>& fileInfo);
    void showFolderChanged(bool showFolder);
    void controlsWidthChanged(double controlsWidth);
    void keepPositionChanged(bool keepPosition);
    void repeatOnChanged(bool repeatOn);
    void soundServerMissingChanged(bool missing);
    void regionStartChanged(double regionStart);
    void regionEndChanged(double regionEnd);
    void levelMatchChanged(bool levelMatch);
    void loudnessChanged(const QHash<QString, Loudness>& loudness);
    void ratingChanged(int rating);
    void ratingsChanged(const QHash<QString, int>& ratings);
    void noticeChanged(const QString& notice);
    void canUndoMoveToTrashChanged(bool canUndo);
    void showSpectrogramChanged(bool showSpectrogram);
    void spectrogramChanged(const Sonogram& spectrogram);
    void volumeChanged(double volume);
    // After every assignment of a published property.
    void changed();

private:
    friend struct PlayerModelProbe; // tests look at the companions
    friend class Triage;            // takes files out of the list and back

    // Where a newly opened file starts, as a fraction of its length (keep position).
    double startFraction();
    // The prepared player of url arrived (or why there is none): loads it.
    void install(const QUrl& url, Result<std::unique_ptr<AudioPlayer>> ready);
    void preparationReady(const QString& key);
    std::optional<QUrl> stepTarget(int files) const;
    // Playing from here starts again from the beginning. Needs a player.
    bool standsAtTheEnd();
    void noteSoundServer();
    void startTimer();
    void stopTimer();
    void tick();
    void writeProgress();
    void noteJump(NowPlayingCenter::Jump jump, double position);
    void markRegion(bool start);
    void setRegion(double start, double end);
    // Hands the region to the player in seconds of its file.
    void applyRegion(AudioPlayer& player) const;
    void noteLoudness(const QString& key, const Loudness& loudness);
    // The server told the volume of the stream of `player`.
    void noteServerVolume(const AudioPlayer* player, double volume);
    void followVolume(AudioPlayer& player);
    // The gain level matching gives the file now.
    double gainFor(const QString& key) const;
    void tell(const QString& notice);
    void noteRatings();
    // Takes a file out of what the model knows of its folder, at once: its row, its description,
    // its loudness, its neighbour player. Returns its description, absent when it was not listed.
    std::optional<FileInfo> forgetFile(const QString& key);
    // Lists a file of the loaded folder again, with its description.
    void listFile(const QUrl& url, const QString& key, const FileInfo& info);
    // Asks for the spectrogram of the loaded file where it is shown and none of enough columns
    // has been asked for.
    void requestSpectrogram();

    template <typename T, typename Signal> void publish(T& member, const T& value, Signal signal);

    // Services; may be null.
    NowPlayingCenter* m_nowPlaying = nullptr;
    RecentDocuments* m_recentDocuments = nullptr;
    Settings m_settings;

    QUrl m_url;
    QString m_title;
    double m_duration = 0;
    double m_current = 0;
    bool m_isPlaying = false;
    QList<float> m_peaks;
    QString m_error;
    bool m_showFolder = false;
    double m_controlsWidth = 150;
    bool m_keepPosition = false;
    bool m_repeatOn = false;
    bool m_soundServerMissing = false;
    bool m_levelMatch = false;
    QHash<QString, Loudness> m_loudness;
    double m_listHeight = 0;
    double m_volume = 1;
    bool m_volumeKnown = false; // set by the user or told by the server
    double m_regionStart = -1;
    double m_regionEnd = -1;
    int m_rating = 0;
    QString m_notice;
    // Told once per run, at the first rating the player keeps itself.
    bool m_toldRatingsStayHere = false;
    // Set while forgetFile() or listFile() change the folder's list.
    bool m_changingListHere = false;
    bool m_showSpectrogram = false;
    Sonogram m_spectrogram;
    int m_spectrogramColumns = 1024;
    // The columns asked for the loaded file; 0 while none.
    int m_spectrogramAsked = 0;
    QTimer m_spectrogramTimer;
    std::function<void(const QUrl&)> m_onOpen;
    OutputFactory m_output;

    // Present exactly while a file is loaded.
    std::unique_ptr<AudioPlayer> m_player;
    // The player of the file just stepped from, until the next one starts in its place
    // (playAfter stops it); whether the next one was set where this one was (keep position).
    std::unique_ptr<AudioPlayer> m_previous;
    bool m_previousKeptTime = false;
    // The URL of the last open that failed, until one succeeds: where step() goes on from.
    QUrl m_failedUrl;
    // The file of the open under way, until it is loaded or has failed.
    QUrl m_opening;
    // The titles more than one file of the folder list has (its files' distinct titles).
    SharedTitles m_sharedTitles;
    // The player's loops heard when the tick last looked; a change is a jump back to the start.
    int64_t m_loopsHeard = 0;
    // Active only while playing.
    QTimer m_timer;

    PeakLoader m_peakLoader;
    FolderWatch m_folderWatch;
    NeighbourPreloader m_preloader;
    PlayerPreparation m_preparation;
    // Before the companions that hand it work, so that it goes after them.
    FileOperations m_fileOperations;
    RatingKeeper m_ratingKeeper;
    Triage m_triage;
};
