#include "audioplayer.h"

#include "audiofixtures.h"
#include "pulseconnection.h"

#include <QProcess>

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
