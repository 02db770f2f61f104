#include "audioplayer.h"

#include "audiofixtures.h"
#include "pulseconnection.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace AudioFixtures;
using namespace std::chrono_literals;

// Plays a tone through the real sound server while recording the sink's monitor, and finds
// the tone in the recording. The test script runs a PulseAudio null sink named in
// TOLVANE_TEST_SINK.
TEST(SoundServer, ThePlayedToneReachesTheSink)
{
    const QString sink = qEnvironmentVariable("TOLVANE_TEST_SINK");
    if (sink.isEmpty())
        GTEST_SKIP() << "needs the sound server of scripts/test";

    ToneSpec spec;
    spec.sampleRate = 44100;
    spec.seconds = 1.0;
    spec.frequency = 1000;
    spec.amplitude = 0.5;
    const QString file = tone(QStringLiteral("tone1k.wav"), spec);

    const QString recording = path(QStringLiteral("recorded.wav"));
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), sink + QStringLiteral(".monitor"),
                    QStringLiteral("--latency-msec=20"), QStringLiteral("--format=float32le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                    QStringLiteral("--file-format=wav"), recording});
    ASSERT_TRUE(recorder.waitForStarted());
    std::this_thread::sleep_for(300ms);

    auto created = AudioPlayer::create(file);
    ASSERT_TRUE(created) << created.errorText().toStdString();
    std::unique_ptr<AudioPlayer> player = created.take();
    player->prepareToPlay();
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->usesSoundServer());
    // The position is that of the sound heard: it trails the frames handed over by the
    // server's latency, and still advances in real time.
    std::this_thread::sleep_for(500ms);
    EXPECT_NEAR(player->currentTime(), 0.5, 0.12);
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (player->isPlaying() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(player->isPlaying());
    std::this_thread::sleep_for(300ms);
    recorder.terminate();
    ASSERT_TRUE(recorder.waitForFinished(5000));
    player.reset();
    PulseConnection::shutdown();

    SF_INFO info{};
    SNDFILE* recorded = sf_open(recording.toUtf8().constData(), SFM_READ, &info);
    ASSERT_TRUE(recorded);
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(recorded, samples.data(), info.frames);
    sf_close(recorded);
    ASSERT_EQ(info.channels, 2);

    // Find the loudest 0.5 s window and measure the tone there.
    const int64_t window = 24000;
    int64_t best = 0;
    double bestEnergy = 0;
    for (int64_t start = 0; start + window <= info.frames; start += 2400) {
        double energy = 0;
        for (int64_t i = start; i < start + window; i += 8)
            energy += samples[static_cast<size_t>(2 * i)] * samples[static_cast<size_t>(2 * i)];
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = start;
        }
    }
    const float* left = samples.data() + 2 * best;
    const double level = toneAmplitude(left, window, 2, 48000, 1000);
    const double elsewhere = toneAmplitude(left, window, 2, 48000, 1370);
    EXPECT_NEAR(level, 0.5, 0.05) << "no 1 kHz tone at the expected level in the recording";
    EXPECT_LT(elsewhere, 0.01);
    EXPECT_NEAR(toneAmplitude(left + 1, window, 2, 48000, 1000), 0.5, 0.05) << "right channel";
}

// A sound server that goes away mid-play: playback goes on, silently, from the same place.
TEST(SoundServer, PlaybackGoesOnWhenTheServerGoesAway)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the sound server of scripts/test";

    // A second server of our own, so that killing it leaves the shared one alone.
    const QString runtime = TestEnvironment::makeFolder(QStringLiteral("second-server"));
    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    server.setProcessEnvironment(environment);
    server.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                  QStringLiteral("--use-pid-file=no"), QStringLiteral("--exit-idle-time=-1"),
                  QStringLiteral("--log-target=stderr"),
                  QStringLiteral("--load=module-null-sink sink_name=second"),
                  QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") +
                      runtime + QStringLiteral("/native")});
    ASSERT_TRUE(server.waitForStarted());
    const QByteArray shared = qgetenv("PULSE_SERVER");
    const QByteArray second = "unix:" + runtime.toUtf8() + "/native";
    PulseConnection::shutdown();
    qputenv("PULSE_SERVER", second);
    for (int i = 0; i < 100 && !PulseConnection::instance(); ++i)
        std::this_thread::sleep_for(50ms);
    // As on the shared server, a reader on the monitor keeps the idle null sink from stalling.
    QProcess reader;
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(second));
    reader.setProcessEnvironment(environment);
    reader.start(QStringLiteral("parec"),
                 {QStringLiteral("-d"), QStringLiteral("second.monitor"),
                  QStringLiteral("--latency-msec=10"), QStringLiteral("/dev/null")});
    ASSERT_TRUE(reader.waitForStarted());
    for (int i = 0; i < 100; ++i) {
        QProcess sinks;
        sinks.setProcessEnvironment(environment);
        sinks.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
        sinks.waitForFinished();
        const QByteArray text = sinks.readAll();
        const qsizetype at = text.indexOf("Latency: ");
        if (at >= 0 && text.mid(at + 9, 12).split(' ').value(0).toLongLong() < 50000)
            break;
        std::this_thread::sleep_for(50ms);
    }

    auto created = AudioPlayer::create(ramp(QStringLiteral("ramp3.wav"), 44100, 2, 3.0));
    ASSERT_TRUE(created);
    std::unique_ptr<AudioPlayer> player = created.take();
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->usesSoundServer());
    std::this_thread::sleep_for(300ms);

    server.kill();
    server.waitForFinished();
    reader.kill();
    reader.waitForFinished();
    std::this_thread::sleep_for(100ms);
    const double lost = player->currentTime();
    EXPECT_FALSE(player->usesSoundServer());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_GT(player->currentTime(), lost + 0.2);
    EXPECT_GT(lost, 0.2);

    player.reset();
    PulseConnection::shutdown();
    qputenv("PULSE_SERVER", shared);
}
