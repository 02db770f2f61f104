// Time from PlayerModel::open to the first sound, for generated three-minute files.
//
// The player offers no hook for "first frame handed to the output", so two figures stand in:
//   OpenToFirstPosition: open() until the model publishes a position above 0, i.e. until the
//     first frames were heard (the position is the output's, net of its latency). The tick
//     runs every 1/30 s, so this carries up to 33 ms of tick granularity.
//   PlayerFirstFrame: the engine alone, create + prepareToPlay + play until currentTime() > 0,
//     polled every 0.2 ms, as readyPlayer and play do it.
// open_ms reports the time open() itself took (it returns after playback has started).
// Run under scripts/with-test-services for a PulseAudio null sink; without a sound server the
// null output plays in real time.

#include "audioplayer.h"
#include "playermodel.h"
#include "pulseconnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QString g_folder;

QString fixture(const QString& extension)
{
    return QDir(g_folder).filePath(QStringLiteral("three-minutes.") + extension);
}

bool makeFixtures()
{
    const QString wav = fixture(QStringLiteral("wav"));
    QStringList base{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")};
    if (QProcess::execute(QStringLiteral("ffmpeg"),
                          base + QStringList{"-f", "lavfi", "-i",
                                             "sine=frequency=440:duration=180:sample_rate=44100",
                                             "-ac", "2", "-c:a", "pcm_s16le", wav}) != 0)
        return false;
    return QProcess::execute(QStringLiteral("ffmpeg"),
                             base + QStringList{"-i", wav, fixture(QStringLiteral("flac"))}) ==
               0 &&
           QProcess::execute(QStringLiteral("ffmpeg"),
                             base + QStringList{"-i", wav, "-b:a", "192k",
                                                fixture(QStringLiteral("mp3"))}) == 0;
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
        if (!model.isPlaying()) {
            state.SkipWithError("open failed");
            break;
        }
        while (model.current() <= 0 && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        model.pause();
    }
    state.counters["open_ms"] = benchmark::Counter(
        openSeconds * 1000 / static_cast<double>(state.iterations()));
    QThreadPool::globalInstance()->waitForDone();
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

} // namespace

int main(int argc, char** argv)
{
    // Settings and caches go to a private folder, never the user's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tolvane-bench.XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    QCoreApplication app(argc, argv);
    g_folder = home.path();
    if (!makeFixtures()) {
        std::fprintf(stderr, "model_bench: could not generate the fixtures with ffmpeg\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QThreadPool::globalInstance()->waitForDone();
    PulseConnection::shutdown();
    return 0;
}
