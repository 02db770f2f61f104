// Switches of the sound as the user hears them, at the sink (run under
// scripts/with-test-services, for the PulseAudio null sink and its monitor).
//
// StepToSound: from a file that plays (silence, so that the next sound is the new file's) to
// the next file's first sound at the sink. Four contenders take turns in a new order each
// round: step(+1) to the neighbour preloading has prepared; the same with keep position on;
// open() of a file that is no neighbour; and mpv (a process of its own, driven through its IPC
// socket) told playlist-next between the same two files. Counters: the medians and the
// player's ratios to mpv.
//
// KeepPositionAtTheSink: two copies of a file that sounds a 20 ms burst at every quarter
// second; with keep position on, a step from the one playing to the other should go on where
// the first would have been when the second is heard: the bursts after the step fall on the
// grid of those before it. error_ms: the median of (where the new file started) - (where the
// old one had got to), from the offset of the grids, over the rounds.
//
// SeekToSound: playing in the silent first half of a file, a seek into its tone, until the
// tone is heard. Counters: the median and call_ms (the call alone).

#include "benchsupport.h"
#include "modelsettle.h"

#include "backgroundwork.h"
#include "playermodel.h"
#include "pulseconnection.h"
#include "sinkrecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

QString g_folder;

void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void settle(PlayerModel& model)
{
    settleOpen(model);
    settleBackground();
}

// 1.mp3 is three minutes of silence, 2.mp3 ... 5.mp3 a tone: a step from 1 is heard when the
// next file's sound arrives.
QString stepFolder()
{
    const QString folder = QDir(g_folder).filePath(QStringLiteral("steps"));
    if (QFileInfo::exists(folder))
        return folder;
    QDir().mkpath(folder);
    const QDir dir(folder);
    ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "180", "-b:a", "192k",
            dir.filePath("1.mp3")});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=180:sample_rate=44100", "-ac", "2",
            "-b:a", "192k", dir.filePath("2.mp3")});
    for (int i = 3; i <= 5; ++i)
        QFile::copy(dir.filePath("2.mp3"), dir.filePath(QStringLiteral("%1.mp3").arg(i)));
    return folder;
}

// mpv playing a playlist of two files, told what to do through its IPC socket.
class Mpv {
public:
    Mpv(const QString& first, const QString& second)
    {
        const QString socketPath = QDir(g_folder).filePath(QStringLiteral("mpv.socket"));
        m_process.start(QStringLiteral("mpv"),
                        {"--no-config", "--no-video", "--ao=pulse", "--idle=yes",
                         "--input-ipc-server=" + socketPath, first, second});
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socketPath);
        std::memcpy(
            address.sun_path, name.constData(),
            std::min<size_t>(static_cast<size_t>(name.size()), sizeof address.sun_path - 1));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                return;
            ::close(m_fd);
            m_fd = -1;
            pump(50);
        }
    }
    ~Mpv()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool available() const { return m_fd >= 0; }
    void command(const QByteArray& json)
    {
        const QByteArray line = "{\"command\": " + json + "}\n";
        if (::write(m_fd, line.constData(), static_cast<size_t>(line.size())) < 0)
            std::perror("mpv ipc");
    }

private:
    QProcess m_process;
    int m_fd = -1;
};

void StepToSound(benchmark::State& state)
{
    const QDir folder(stepFolder());
    const auto url = [&](int i) {
        return QUrl::fromLocalFile(folder.filePath(QStringLiteral("%1.mp3").arg(i)));
    };
    SinkRecorder sink;
    if (!sink.available()) {
        state.SkipWithError("needs the test services' null sink");
        return;
    }
    std::vector<double> plain, keep, unprepared, mpv;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            const int which = (round + k) % 4;
            double ms = 5000;
            if (which == 3) {
                Mpv peer(url(1).toLocalFile(), url(2).toLocalFile());
                if (!peer.available())
                    continue;
                pump(600); // playing the silence
                sink.waitForSilence();
                sink.arm();
                const int64_t start = SinkRecorder::now();
                peer.command(R"(["playlist-next"])");
                const int64_t heard = sink.waitForSound(5000);
                if (heard > 0)
                    ms = (heard - start) / 1e6;
                mpv.push_back(ms);
                continue;
            }
            PlayerModel model;
            model.setShowFolder(true);
            model.setKeepPosition(which == 1);
            model.open(url(1));
            settle(model);
            if (which == 1)
                model.seekFraction(0.4);
            pump(600); // playing the silence, the neighbours prepared
            settle(model);
            sink.waitForSilence();
            sink.arm();
            const int64_t start = SinkRecorder::now();
            if (which == 2)
                model.open(url(4));
            else
                model.step(1);
            const int64_t heard = sink.waitForSound(5000);
            if (heard > 0)
                ms = (heard - start) / 1e6;
            (which == 0 ? plain : which == 1 ? keep : unprepared).push_back(ms);
            model.pause();
            settle(model);
        }
        ++round;
        state.SetIterationTime(plain.empty() ? 0 : plain.back() / 1000);
    }
    state.counters["step_ms"] = median(plain);
    state.counters["keep_position_ms"] = median(keep);
    state.counters["unprepared_ms"] = median(unprepared);
    state.counters["mpv_next_ms"] = median(mpv);
    if (!mpv.empty()) {
        state.counters["step_to_mpv"] = median(plain) / median(mpv);
        state.counters["keep_to_mpv"] = median(keep) / median(mpv);
    }
}

// Two copies of ten seconds of 20 ms bursts of a 1 kHz tone at every quarter second.
QString burstFolder()
{
    const QString folder = QDir(g_folder).filePath(QStringLiteral("bursts"));
    if (QFileInfo::exists(folder))
        return folder;
    QDir().mkpath(folder);
    const QDir dir(folder);
    ffmpeg({"-f", "lavfi", "-i",
            "aevalsrc=exprs='if(lt(mod(t,0.25),0.02),0.5*sin(2*PI*1000*t),0)':s=44100:d=10", "-ac",
            "2", "-c:a", "pcm_s16le", dir.filePath("a.wav")});
    QFile::copy(dir.filePath("a.wav"), dir.filePath("b.wav"));
    return folder;
}

// The sample indexes where bursts start: a sample above a tenth of full scale after 50 ms of
// nothing above it.
std::vector<int64_t> burstOnsets(const std::vector<float>& samples)
{
    std::vector<int64_t> onsets;
    int64_t quietSince = -SinkRecorder::rate;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < 0.1f)
            continue;
        const auto at = static_cast<int64_t>(i);
        if (at - quietSince > SinkRecorder::rate / 20)
            onsets.push_back(at);
        quietSince = at;
    }
    return onsets;
}

void KeepPositionAtTheSink(benchmark::State& state)
{
    const QDir folder(burstFolder());
    SinkRecorder sink;
    if (!sink.available()) {
        state.SkipWithError("needs the test services' null sink");
        return;
    }
    constexpr double period = 0.25;
    std::vector<double> errors;
    for (auto _ : state) {
        PlayerModel model;
        model.setShowFolder(true);
        model.setKeepPosition(true);
        model.open(QUrl::fromLocalFile(folder.filePath("a.wav")));
        settle(model);
        model.seek(1.11);
        pump(300);
        settle(model);
        sink.startKeeping();
        pump(600);
        model.step(1);
        pump(900);
        int64_t firstAt = 0;
        const std::vector<float> heard = sink.takeKept(&firstAt);
        model.pause();
        settle(model);
        const std::vector<int64_t> onsets = burstOnsets(heard);
        // The bursts before the step make the grid; those well after it say where the new file
        // went on from.
        const double stepAt = 0.6 * SinkRecorder::rate;
        std::vector<double> before, after;
        for (const int64_t onset : onsets) {
            const double phase = std::fmod(static_cast<double>(onset) / SinkRecorder::rate, period);
            if (onset < stepAt - 0.05 * SinkRecorder::rate)
                before.push_back(phase);
            else if (onset > stepAt + 0.1 * SinkRecorder::rate)
                after.push_back(phase);
        }
        if (before.empty() || after.empty()) {
            state.SkipWithError("no bursts heard");
            return;
        }
        // Where the new file started minus where the old one had got to: the new bursts come
        // that much early.
        double error = median(before) - median(after);
        error -= period * std::round(error / period);
        errors.push_back(error * 1000);
        state.SetIterationTime(0.001);
    }
    state.counters["error_ms"] = median(errors);
    state.counters["worst_ms"] = *std::max_element(
        errors.begin(), errors.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
}

void SeekToSound(benchmark::State& state, const char* extension)
{
    const QString path = QDir(g_folder).filePath(QStringLiteral("silence-then-tone.") + extension);
    if (!QFileInfo::exists(path) &&
        !ffmpeg({"-f", "lavfi", "-i",
                 "aevalsrc=exprs='if(lt(t,10),0,0.5*sin(2*PI*440*t))':s=44100:d=20", "-ac", "2",
                 path})) {
        state.SkipWithError("no fixture");
        return;
    }
    SinkRecorder sink;
    if (!sink.available()) {
        state.SkipWithError("needs the test services' null sink");
        return;
    }
    PlayerModel model;
    model.open(QUrl::fromLocalFile(path));
    settle(model);
    std::vector<double> heard, calls;
    for (auto _ : state) {
        model.seek(1);
        if (!model.isPlaying())
            model.play();
        sink.waitForSilence();
        sink.arm();
        const int64_t start = SinkRecorder::now();
        model.seek(12);
        calls.push_back((SinkRecorder::now() - start) / 1e6);
        const int64_t first = sink.waitForSound(5000);
        const double ms = first > 0 ? (first - start) / 1e6 : 5000.0;
        heard.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    model.pause();
    settle(model);
    state.counters["seek_ms"] = median(heard);
    state.counters["call_ms"] = median(calls);
}

BENCHMARK(StepToSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(KeepPositionAtTheSink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK_CAPTURE(SeekToSound, flac, "flac")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK_CAPTURE(SeekToSound, mp3, "mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

} // namespace

int main(int argc, char** argv)
{
    const PrivateHome home;
    QCoreApplication app(argc, argv);
    g_folder = home.path();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    BackgroundWork::pool()->waitForDone();
    PulseConnection::shutdown();
    return 0;
}
