// The player model's costs on generated files: open to first sound, the waveform peak pass
// against a plain FFmpeg decode, the folder scan, and stepping to a prepared neighbour.
//
// Open to first sound (three-minute files):
// The player offers no hook for "first frame handed to the output", so two figures stand in:
//   OpenToFirstPosition: open() until the model publishes a position above 0, i.e. until the
//     first frames were heard (the position is the output's, net of its latency). The tick
//     runs every 1/30 s, so this carries up to 33 ms of tick granularity.
//   PlayerFirstFrame: the engine alone, create + prepareToPlay + play until currentTime() > 0,
//     polled every 0.2 ms, as readyPlayer and play do it.
// open_ms reports the time open() itself took (it returns after playback has started).
//
// Peaks (ten-minute files): PeaksAgainstDecode, computePeaks against the bare in-process decode
// of the same file, open included, taking turns. Run it with `taskset -c 0` for one core.
//
// PeaksOfThreeHours: a three-hour stereo MP3 (made for the run, removed after) read as the
// waveform reads it (computePeaksProgressively, partial peaks four times a second at most),
// against the bare decode of it. first_ms: the first partial delivery, i.e. how long the
// waveform is a dotted line only; last_partial_ms, peaks_ms: the last partial and the whole;
// partials: their count; first_ratio and ratio: first_ms and peaks_ms over decode_ms. Slow: its
// file takes a minute or more to make.
//
// LoudnessOnPeaks (ten-minute files): what measuring the loudness in the same reads adds to the
// peak pass; added = with / without - 1. The Ogg file is read from its decode cache, filled by
// an untimed pass first.
//
// SpectrogramAgainstPeaks (ten-minute files): the time to the spectrogram as the player makes it
// when the view is switched to it (computePass with the spectrogram alone, 1280 columns: a view
// of the first window's width at scale 2, two halves at once where a second core is there)
// against the time to the peaks (computePeaks as the player calls it), taking turns, the first of
// each round alternating; ratio = spectrogram / peaks. The same for the first open of a file with
// the spectrogram shown: peaks, loudness and spectrogram in one pass against peaks and loudness
// (open_ratio). Run it with `taskset -c 0,1` for two cores.
//
// Folder scan of 1000 files: Cold (nothing described yet), Warm (every file described and
// unchanged), against BareListing (the same listing with one stat per file).
//
// A folder of 20,000 files (hard links to a few short WAVs):
//   FolderScanCold20k: the first scan, every file described (once; it fills the cache the next
//     one uses). cpu_s: the process's CPU time for it.
//   WarmRescanAgainstLs: the scan job of an unchanged folder (the rescan from the last result
//     and the comparisons made on its thread) against `ls -l` of the folder, run as a process
//     with its output discarded, the two alternating which goes first, over rounds; counters:
//     the medians and ratio = rescan / ls.
//   SteppingThrough20k: a model on the folder, its list delivered; then step(+1) every 33 ms
//     (a held arrow key) for 150 steps, each starting a rescan. longest_event_ms: the longest
//     any one event kept the GUI thread (a delivery of a scan, a prepared player, peaks, the
//     tick); longest_step_ms and median_step_ms: the step() calls, i.e. what a key waits for
//     (opening the file, of which starting the sound server's stream is the slow part).
//
// SettingsBulk: a settings file with 50 MB of keys the player does not know, against one with
// the player's keys alone, the two alternating over rounds. open_ms: a Settings opened on it
// (what the window waits for at start); first_ms: the first change until it is on disk (for
// the big file this rewrites it with the player's keys alone); later_ms: a later change until
// it is on disk (what quit waits for). ratio = later_ms big / small.
//
// OpenCall: open() alone on the GUI thread, the same WAV file replacing itself.
//
// SettingsWrite: one settings change as the GUI thread pays for it. Blocking: QSettings
// setValue and sync, the file rewritten and synced to disk before the call returns (what every
// setter did before the writer thread). Handoff: Settings::setDouble, which hands the change to
// the writer thread. Counters: the median of each and their ratio.
//
// The switches as heard at the sink (step, seek, keep position) are in switch_bench.cpp.

#include "audioplayer.h"
#include "benchsupport.h"
#include "modelsettle.h"

#include "backgroundwork.h"
#include "folderscan.h"
#include "peaks.h"
#include "playermodel.h"
#include "pulseconnection.h"
#include "rawdecode.h"
#include "settings.h"
#include "standardizedurl.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

QString g_folder;

QString fixture(const QString& extension)
{
    return QDir(g_folder).filePath(QStringLiteral("three-minutes.") + extension);
}

bool makeFixtures()
{
    const QString wav = fixture(QStringLiteral("wav"));
    return ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=180:sample_rate=44100", "-ac",
                   "2", "-c:a", "pcm_s16le", wav}) &&
           ffmpeg({"-i", wav, fixture(QStringLiteral("flac"))}) &&
           ffmpeg({"-i", wav, "-b:a", "192k", fixture(QStringLiteral("mp3"))});
}

// Ten minutes of pink noise left and a sine right, so that no codec has it easy.
QString tenMinutes(const QString& extension)
{
    const QString path = QDir(g_folder).filePath(QStringLiteral("ten-minutes.") + extension);
    if (QFileInfo::exists(path))
        return path;
    const QString wav = QDir(g_folder).filePath(QStringLiteral("ten-minutes.wav"));
    if (!QFileInfo::exists(wav))
        ffmpeg({"-filter_complex",
                "anoisesrc=d=600:c=pink:a=0.3:r=44100:seed=7[l];sine=f=440:d=600:r=44100[r];"
                "[l][r]amerge=inputs=2",
                "-c:a", "pcm_s16le", wav});
    if (extension != QLatin1String("wav"))
        ffmpeg({"-i", wav, "-b:a", "192k", path});
    return path;
}

// The peak pass against the bare in-process decode of the same file (rawDecode: opened, one
// thread, nothing converted), the three contenders taking turns in a new order each round:
// computePeaks as the player calls it (two halves at once where a second core is there), the
// same in one pass, and the decode. Counters: the medians and the ratios to the decode.
void PeaksAgainstDecode(benchmark::State& state, const char* extension)
{
    const QString path = tenMinutes(QString::fromLatin1(extension));
    std::vector<double> chosen, onePass, decode;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            QElapsedTimer timer;
            timer.start();
            switch ((round + k) % 3) {
            case 0:
                if (computePeaks(path, 1600).size() != 1600)
                    state.SkipWithError("no peaks");
                chosen.push_back(timer.nsecsElapsed() / 1e6);
                break;
            case 1:
                if (computePeaks(path, 1600, 1).size() != 1600)
                    state.SkipWithError("no peaks");
                onePass.push_back(timer.nsecsElapsed() / 1e6);
                break;
            default:
                if (rawDecode(path) <= 0)
                    state.SkipWithError("no decode");
                decode.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        ++round;
        state.SetIterationTime(chosen.back() / 1000);
    }
    state.counters["peaks_ms"] = median(chosen);
    state.counters["one_pass_ms"] = median(onePass);
    state.counters["decode_ms"] = median(decode);
    state.counters["ratio"] = median(chosen) / median(decode);
    state.counters["one_pass_ratio"] = median(onePass) / median(decode);
    state.counters["cores"] = QThread::idealThreadCount();
}

void PeaksOfThreeHours(benchmark::State& state)
{
    const QString path = QDir(g_folder).filePath(QStringLiteral("three-hours.mp3"));
    if (!QFileInfo::exists(path) &&
        !ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=10800:sample_rate=44100", "-ac",
                 "2", "-b:a", "192k", path})) {
        state.SkipWithError("no three-hour file");
        return;
    }
    std::vector<double> first, lastPartial, whole, decode, partials;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            QElapsedTimer timer;
            timer.start();
            if ((round + k) % 2 == 0) {
                std::mutex lock;
                std::vector<double> times;
                const QList<float> peaks =
                    computePeaksProgressively(path, 1600, [&](const QList<float>&) {
                        const std::lock_guard guard(lock);
                        times.push_back(timer.nsecsElapsed() / 1e6);
                    });
                whole.push_back(timer.nsecsElapsed() / 1e6);
                if (peaks.size() != 1600 || times.empty()) {
                    state.SkipWithError("no partial peaks");
                    break;
                }
                first.push_back(times.front());
                lastPartial.push_back(times.back());
                partials.push_back(static_cast<double>(times.size()));
            } else {
                if (rawDecode(path) <= 0)
                    state.SkipWithError("no decode");
                decode.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        ++round;
        state.SetIterationTime(whole.empty() ? 0 : whole.back() / 1000);
    }
    QFile::remove(path);
    if (whole.empty() || decode.empty())
        return;
    state.counters["first_ms"] = median(first);
    state.counters["last_partial_ms"] = median(lastPartial);
    state.counters["peaks_ms"] = median(whole);
    state.counters["partials"] = median(partials);
    state.counters["decode_ms"] = median(decode);
    state.counters["first_ratio"] = median(first) / median(decode);
    state.counters["ratio"] = median(whole) / median(decode);
    state.counters["cores"] = QThread::idealThreadCount();
}

// What measuring the loudness adds to the peak pass (ten-minute files): computePeaks against
// computePeaksAndLoudness, both as the player calls them (two halves at once where a second
// core is there), taking turns, the first of each round alternating. Counters: the medians and
// added = with / without - 1.
void LoudnessOnPeaks(benchmark::State& state, const char* extension)
{
    const QString path = tenMinutes(QString::fromLatin1(extension));
    // Untimed: the file into the page cache (and an Ogg file into its decode cache).
    computePeaks(path, 16);
    std::vector<double> without, with;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            QElapsedTimer timer;
            timer.start();
            if ((round + k) % 2 == 0) {
                if (computePeaks(path, 1600).size() != 1600)
                    state.SkipWithError("no peaks");
                without.push_back(timer.nsecsElapsed() / 1e6);
            } else {
                if (!computePeaksAndLoudness(path, 1600).loudness)
                    state.SkipWithError("no loudness");
                with.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        ++round;
        state.SetIterationTime(with.empty() ? 0 : with.back() / 1000);
    }
    state.counters["peaks_ms"] = median(without);
    state.counters["with_loudness_ms"] = median(with);
    state.counters["added"] = median(with) / median(without) - 1;
    state.counters["cores"] = QThread::idealThreadCount();
}

void SpectrogramAgainstPeaks(benchmark::State& state, const char* extension)
{
    const QString path = tenMinutes(QString::fromLatin1(extension));
    // Untimed: the file into the page cache.
    computePeaks(path, 16);
    PassRequest spectrogramOnly;
    spectrogramOnly.buckets = 1;
    spectrogramOnly.spectrogramColumns = 1280;
    PassRequest atOpen;
    atOpen.measureLoudness = true;
    atOpen.spectrogramColumns = 1280;
    std::vector<double> peaks, spectrogram, peaksAndLoudness, allThree;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            QElapsedTimer timer;
            timer.start();
            switch ((round + k) % 4) {
            case 0:
                if (computePeaks(path, 1600).size() != 1600)
                    state.SkipWithError("no peaks");
                peaks.push_back(timer.nsecsElapsed() / 1e6);
                break;
            case 1:
                if (!computePass(path, spectrogramOnly).spectrogram.isComplete())
                    state.SkipWithError("no spectrogram");
                spectrogram.push_back(timer.nsecsElapsed() / 1e6);
                break;
            case 2:
                if (!computePeaksAndLoudness(path, 1600).loudness)
                    state.SkipWithError("no loudness");
                peaksAndLoudness.push_back(timer.nsecsElapsed() / 1e6);
                break;
            default:
                if (!computePass(path, atOpen).spectrogram.isComplete())
                    state.SkipWithError("no spectrogram");
                allThree.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        ++round;
        state.SetIterationTime(spectrogram.empty() ? 0 : spectrogram.back() / 1000);
    }
    state.counters["peaks_ms"] = median(peaks);
    state.counters["spectrogram_ms"] = median(spectrogram);
    state.counters["ratio"] = median(spectrogram) / median(peaks);
    state.counters["peaks_loudness_ms"] = median(peaksAndLoudness);
    state.counters["with_spectrogram_ms"] = median(allThree);
    state.counters["open_ratio"] = median(allThree) / median(peaksAndLoudness);
    state.counters["cores"] = QThread::idealThreadCount();
}

QString thousandFiles()
{
    const QString folder = QDir(g_folder).filePath(QStringLiteral("thousand"));
    if (QFileInfo::exists(folder))
        return folder;
    QDir().mkpath(folder);
    const QString source = QDir(folder).filePath(QStringLiteral("0000.wav"));
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.1:sample_rate=44100", "-ac", "2", source});
    for (int i = 1; i < 1000; ++i)
        QFile::copy(source, QDir(folder).filePath(QString::asprintf("%04d.wav", i)));
    return folder;
}

void FolderScanCold(benchmark::State& state)
{
    const QString folder = thousandFiles();
    for (auto _ : state) {
        const FolderScan::Result result = FolderScan::scan(folder, {});
        if (result.files.size() != 1000)
            state.SkipWithError("not 1000 files");
    }
}

void FolderScanWarm(benchmark::State& state)
{
    const QString folder = thousandFiles();
    const InfoCache cache = FolderScan::scan(folder, {}).cache;
    for (auto _ : state) {
        const FolderScan::Result result = FolderScan::scan(folder, cache);
        benchmark::DoNotOptimize(result.files.size());
    }
}

void BareListing(benchmark::State& state)
{
    const QString folder = thousandFiles();
    for (auto _ : state) {
        qint64 total = 0;
        for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files, QDir::Unsorted)) {
            struct stat status {};
            if (::stat(QFile::encodeName(entry.filePath()).constData(), &status) == 0)
                total += status.st_size;
        }
        benchmark::DoNotOptimize(total);
    }
}

void OpenToFirstPosition(benchmark::State& state, const char* extension)
{
    PlayerModel model;
    const QUrl url = QUrl::fromLocalFile(fixture(QString::fromLatin1(extension)));
    double openSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        model.open(url);
        openSeconds += timer.nsecsElapsed() / 1e9;
        settleOpen(model);
        if (!model.isPlaying()) {
            state.SkipWithError("open failed");
            break;
        }
        while (model.current() <= 0 && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        model.pause();
    }
    state.counters["open_ms"] =
        benchmark::Counter(openSeconds * 1000 / static_cast<double>(state.iterations()));
    BackgroundWork::pool()->waitForDone();
}

// open() alone, on the GUI thread, replacing a loaded file: what the window waits for when the
// user steps to another file. Every call also writes the replaced file's position into the
// settings. Between calls the model is paused and the background work (peaks, folder scan,
// neighbours, settings writes) is given time to end, so each call starts from the same state.
void OpenCall(benchmark::State& state)
{
    PlayerModel model;
    const QUrl url = QUrl::fromLocalFile(fixture(QStringLiteral("wav")));
    model.open(url);
    settleOpen(model);
    for (auto _ : state) {
        state.PauseTiming();
        model.pause();
        settleBackground();
        QThread::msleep(50);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        model.open(url);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        settleOpen(model);
        if (!model.isPlaying()) {
            state.SkipWithError("open failed");
            break;
        }
    }
    model.pause();
    settleBackground();
}

// Each contender has a file of its own. The two alternate which goes first, one change each a
// round, and the writer is flushed between rounds (untimed), so that neither call meets the
// other's disk work.
void SettingsWrite(benchmark::State& state)
{
    const QDir folder(g_folder);
    QSettings blocking(folder.filePath(QStringLiteral("blocking.conf")), QSettings::IniFormat);
    Settings handoff(folder.filePath(QStringLiteral("handoff.conf")));
    const QString key = QStringLiteral("listHeight");
    std::vector<double> blockingUs;
    std::vector<double> handoffUs;
    double value = 100;
    const auto timeBlocking = [&] {
        QElapsedTimer timer;
        timer.start();
        blocking.setValue(key, ++value);
        blocking.sync();
        blockingUs.push_back(timer.nsecsElapsed() / 1e3);
    };
    const auto timeHandoff = [&] {
        QElapsedTimer timer;
        timer.start();
        handoff.setDouble(key, ++value);
        handoffUs.push_back(timer.nsecsElapsed() / 1e3);
    };
    bool blockingFirst = true;
    for (auto _ : state) {
        if (blockingFirst) {
            timeBlocking();
            timeHandoff();
        } else {
            timeHandoff();
            timeBlocking();
        }
        blockingFirst = !blockingFirst;
        state.PauseTiming();
        handoff.flush();
        state.ResumeTiming();
    }
    const double blockingMedian = median(blockingUs);
    const double handoffMedian = median(handoffUs);
    state.counters["blocking_us"] = blockingMedian;
    state.counters["handoff_us"] = handoffMedian;
    state.counters["ratio"] = handoffMedian > 0 ? blockingMedian / handoffMedian : 0;
}

// Times each event the GUI thread handles, while measuring is on: the longest one is the
// longest the thread was kept from anything else (a key press included).
class TimingApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!measuring || depth > 0)
            return QCoreApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer timer;
        timer.start();
        const bool result = QCoreApplication::notify(receiver, event);
        longestNs = std::max(longestNs, timer.nsecsElapsed());
        --depth;
        return result;
    }

    static inline bool measuring = false;
    static inline qint64 longestNs = 0;

private:
    int depth = 0;
};

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int twentyThousand = 20000;

QString twentyThousandFiles()
{
    const QString folder = QDir(g_folder).filePath(QStringLiteral("twenty-thousand"));
    if (QFileInfo::exists(folder))
        return folder;
    QDir().mkpath(folder);
    QStringList sources;
    for (int i = 0; i < 4; ++i) {
        const QString source = QDir(g_folder).filePath(QStringLiteral("short%1.wav").arg(i));
        ffmpeg({"-f", "lavfi", "-i",
                QStringLiteral("sine=frequency=%1:duration=0.2:sample_rate=44100").arg(300 + i),
                source});
        sources.append(source);
    }
    for (int i = 0; i < twentyThousand; ++i) {
        const QString name = QDir(folder).filePath(QString::asprintf("%05d take.wav", i));
        ::link(QFile::encodeName(sources[i % 4]).constData(), QFile::encodeName(name).constData());
    }
    return folder;
}

// The first scan's result, which the warm rescans start from.
const FolderScan::Result& coldResult()
{
    static const FolderScan::Result result = FolderScan::scan(twentyThousandFiles(), {});
    return result;
}

void FolderScanCold20k(benchmark::State& state)
{
    const QString folder = twentyThousandFiles();
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds();
        const FolderScan::Result& result = coldResult();
        state.counters["cpu_s"] = cpuSeconds() - cpuBefore;
        if (result.files.size() != twentyThousand)
            state.SkipWithError("not 20,000 files");
    }
}

void WarmRescanAgainstLs(benchmark::State& state)
{
    const QString folder = twentyThousandFiles();
    const FolderScan::Result& cold = coldResult();
    std::vector<double> rescanMs;
    std::vector<double> lsMs;
    const auto timeRescan = [&] {
        QElapsedTimer timer;
        timer.start();
        const FolderScan::Result result = FolderScan::rescan(folder, cold);
        const bool changed = !result.files.sameFiles(cold.files) || result.infos != cold.infos;
        rescanMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (changed || result.files.size() != twentyThousand)
            state.SkipWithError("the rescan saw a change");
    };
    const auto timeLs = [&] {
        QElapsedTimer timer;
        timer.start();
        QProcess ls;
        ls.setStandardOutputFile(QProcess::nullDevice());
        ls.start(QStringLiteral("ls"), {QStringLiteral("-l"), folder});
        ls.waitForFinished(-1);
        lsMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    };
    bool rescanFirst = true;
    for (auto _ : state) {
        if (rescanFirst) {
            timeRescan();
            timeLs();
        } else {
            timeLs();
            timeRescan();
        }
        rescanFirst = !rescanFirst;
    }
    const double rescan = median(rescanMs);
    const double ls = median(lsMs);
    state.counters["rescan_ms"] = rescan;
    state.counters["ls_ms"] = ls;
    state.counters["ratio"] = ls > 0 ? rescan / ls : 0;
}

void SteppingThrough20k(benchmark::State& state)
{
    const QDir folder(twentyThousandFiles());
    PlayerModel model;
    model.open(QUrl::fromLocalFile(folder.filePath(QStringLiteral("00000 take.wav"))));
    settleOpen(model);
    QElapsedTimer listed;
    listed.start();
    while (model.folderFiles().size() != twentyThousand && listed.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    state.counters["first_list_s"] = double(listed.elapsed()) / 1000;
    // The first rows the table shows, with their facts.
    const auto firstRowsKnown = [&] {
        const QList<QUrl> urls = model.folderFiles();
        if (urls.size() < 20)
            return false;
        const QHash<QString, FileInfo> infos = model.fileInfo();
        for (qsizetype i = 0; i < 20; ++i)
            if (!infos.contains(standardizedPath(urls[i])))
                return false;
        return true;
    };
    while (!firstRowsKnown() && listed.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    state.counters["first_rows_s"] = double(listed.elapsed()) / 1000;
    if (model.folderFiles().size() != twentyThousand) {
        state.SkipWithError("the folder was not listed");
        return;
    }
    settleBackground();
    std::vector<double> stepMs;
    int steps = 0;
    for (auto _ : state) {
        TimingApplication::longestNs = 0;
        TimingApplication::measuring = true;
        for (int i = 0; i < 150; ++i) {
            QElapsedTimer step;
            step.start();
            model.step(1);
            stepMs.push_back(double(step.nsecsElapsed()) / 1e6);
            ++steps;
            while (step.elapsed() < 33)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                                int(33 - step.elapsed()));
        }
        settleOpen(model);
        settleBackground();
        TimingApplication::measuring = false;
    }
    if (model.url() != model.folderFiles()[steps])
        state.SkipWithError("a step went astray");
    state.counters["longest_event_ms"] = double(TimingApplication::longestNs) / 1e6;
    state.counters["longest_step_ms"] = *std::max_element(stepMs.begin(), stepMs.end());
    state.counters["median_step_ms"] = median(stepMs);
    model.pause();
}

// A folder of forty of the same takes as the twenty thousand.
QString fortyFiles()
{
    const QString folder = QDir(g_folder).filePath(QStringLiteral("forty"));
    if (QFileInfo::exists(folder))
        return folder;
    QDir().mkpath(folder);
    const QDir big(twentyThousandFiles());
    for (int i = 0; i < 40; ++i) {
        const QString name = QString::asprintf("%05d take.wav", i);
        ::link(QFile::encodeName(big.filePath(name)).constData(),
               QFile::encodeName(QDir(folder).filePath(name)).constData());
    }
    return folder;
}

// The process's CPU time a step costs, everything it sets off included (the open, the peaks,
// the neighbours, a rescan of the folder if one is made), in a folder of 20,000 files against
// one of 40; the two take turns, 20 steps each a round. Counters: the medians of the rounds'
// CPU per step and their ratio.
void CpuPerStep(benchmark::State& state)
{
    struct Folder {
        QString path;
        std::unique_ptr<PlayerModel> model;
        int at = 0;
        std::vector<double> cpuMs;
    };
    Folder folders[2] = {{twentyThousandFiles(), nullptr, 0, {}}, {fortyFiles(), nullptr, 0, {}}};
    for (Folder& folder : folders) {
        folder.model = std::make_unique<PlayerModel>();
        folder.model->open(
            QUrl::fromLocalFile(QDir(folder.path).filePath(QStringLiteral("00000 take.wav"))));
        settleOpen(*folder.model);
        QElapsedTimer listed;
        listed.start();
        while (folder.model->folderFiles().size() < (folder.path.endsWith("forty") ? 40 : 20000) &&
               listed.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        settleBackground();
        folder.model->pause();
    }
    constexpr int steps = 20;
    const int64_t scansBefore = FolderScan::scansStarted();
    for (auto _ : state) {
        for (Folder& folder : folders) {
            folder.model->play();
            settleBackground();
            const double before = cpuSeconds();
            for (int i = 0; i < steps; ++i) {
                folder.model->step(1);
                settleOpen(*folder.model);
                settleBackground();
            }
            folder.cpuMs.push_back((cpuSeconds() - before) * 1000 / steps);
            folder.model->pause();
            settleBackground();
            // Back to the start, so that every round steps over the same files.
            folder.model->open(
                QUrl::fromLocalFile(QDir(folder.path).filePath(QStringLiteral("00000 take.wav"))));
            settleOpen(*folder.model);
            folder.model->pause();
            settleBackground();
        }
    }
    state.counters["cpu_ms_per_step_20000"] = median(folders[0].cpuMs);
    state.counters["cpu_ms_per_step_40"] = median(folders[1].cpuMs);
    state.counters["ratio"] = median(folders[0].cpuMs) / median(folders[1].cpuMs);
    state.counters["scans"] = static_cast<double>(FolderScan::scansStarted() - scansBefore);
}

// A settings file of the player's keys, with bulk of other keys or without.
QString settingsFile(const QString& name, qint64 bulkBytes)
{
    const QString path = QDir(g_folder).filePath(name);
    QFile::remove(path);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("[General]\nshowFolder=true\nlistHeight=300\nlastProgress=0.25\n");
    const QByteArray value(1000, 'x');
    for (int i = 0; file.size() < bulkBytes; ++i)
        file.write("unknown" + QByteArray::number(i) + '=' + value + '\n');
    return path;
}

void SettingsBulk(benchmark::State& state)
{
    struct Figures {
        std::vector<double> open, first, later;
    } big, small;
    const auto round = [](const QString& path, Figures& figures) {
        QElapsedTimer timer;
        timer.start();
        Settings settings(path);
        figures.open.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        settings.setDouble(QStringLiteral("lastProgress"), 0.5);
        settings.flush();
        figures.first.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        settings.setDouble(QStringLiteral("lastProgress"), 0.75);
        settings.flush();
        figures.later.push_back(double(timer.nsecsElapsed()) / 1e6);
    };
    bool bigFirst = true;
    for (auto _ : state) {
        state.PauseTiming();
        const QString bigPath = settingsFile(QStringLiteral("big.conf"), 50 * 1024 * 1024);
        const QString smallPath = settingsFile(QStringLiteral("small.conf"), 0);
        state.ResumeTiming();
        if (bigFirst) {
            round(bigPath, big);
            round(smallPath, small);
        } else {
            round(smallPath, small);
            round(bigPath, big);
        }
        bigFirst = !bigFirst;
    }
    state.counters["big_open_ms"] = median(big.open);
    state.counters["big_first_ms"] = median(big.first);
    state.counters["big_later_ms"] = median(big.later);
    state.counters["small_open_ms"] = median(small.open);
    state.counters["small_first_ms"] = median(small.first);
    state.counters["small_later_ms"] = median(small.later);
    state.counters["ratio"] = median(small.later) > 0 ? median(big.later) / median(small.later) : 0;
}

void PlayerFirstFrame(benchmark::State& state, const char* extension)
{
    const QString path = fixture(QString::fromLatin1(extension));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto created = AudioPlayer::create(path);
        if (!created) {
            state.SkipWithError("create failed");
            break;
        }
        std::unique_ptr<AudioPlayer> player = created.take();
        player->prepareToPlay();
        player->setNumberOfLoops(0);
        player->setCurrentTime(0);
        player->play();
        while (player->currentTime() <= 0 && timer.elapsed() < 5000)
            QThread::usleep(200);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        player->stop();
    }
}

BENCHMARK_CAPTURE(OpenToFirstPosition, wav, "wav")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(OpenToFirstPosition, flac, "flac")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(OpenToFirstPosition, mp3, "mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(OpenCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(SettingsWrite)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK_CAPTURE(PlayerFirstFrame, wav, "wav")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(PlayerFirstFrame, flac, "flac")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(PlayerFirstFrame, mp3, "mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

BENCHMARK_CAPTURE(PeaksAgainstDecode, wav, "wav")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(PeaksAgainstDecode, flac, "flac")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(PeaksAgainstDecode, mp3, "mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(PeaksAgainstDecode, m4a, "m4a")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(PeaksOfThreeHours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(SpectrogramAgainstPeaks, flac, "flac")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(SpectrogramAgainstPeaks, mp3, "mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK_CAPTURE(LoudnessOnPeaks, wav, "wav")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(LoudnessOnPeaks, flac, "flac")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(LoudnessOnPeaks, mp3, "mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(LoudnessOnPeaks, m4a, "m4a")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(LoudnessOnPeaks, ogg, "ogg")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(FolderScanCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FolderScanWarm)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BareListing)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(FolderScanCold20k)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(WarmRescanAgainstLs)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(CpuPerStep)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SteppingThrough20k)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(SettingsBulk)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

int main(int argc, char** argv)
{
    const PrivateHome home;
    TimingApplication app(argc, argv);
    g_folder = home.path();
    if (!makeFixtures()) {
        std::fprintf(stderr, "model_bench: could not generate the fixtures with ffmpeg\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    BackgroundWork::pool()->waitForDone();
    PulseConnection::shutdown();
    return 0;
}
