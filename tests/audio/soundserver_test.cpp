#include "audioplayer.h"
#include "audiosource.h"

#include "audiofixtures.h"
#include "pulseconnection.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

using namespace AudioFixtures;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Records a sink's monitor into a float WAV at 48 kHz stereo while it lives.
class Recorder {
public:
    Recorder(const QString& sink, const QString& file,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
        : m_file(file)
    {
        QFile::remove(file); // an earlier recording's size would pass for this one's
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("-d"), sink + QStringLiteral(".monitor"),
                         QStringLiteral("--latency-msec=20"), QStringLiteral("--format=float32le"),
                         QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                         QStringLiteral("--file-format=wav"), file});
        m_process.waitForStarted();
        // Recording once the sink's samples (silence too) come into the file.
        const auto until = Clock::now() + 10s;
        while (QFileInfo(file).size() < 16384 && m_process.state() == QProcess::Running &&
               Clock::now() < until)
            std::this_thread::sleep_for(5ms);
    }

    // Stops recording; returns the left channel.
    std::vector<float> stop()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
        SF_INFO info{};
        SNDFILE* recorded = sf_open(m_file.toUtf8().constData(), SFM_READ, &info);
        if (!recorded || info.channels != 2)
            return {};
        std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
        sf_readf_float(recorded, samples.data(), info.frames);
        sf_close(recorded);
        std::vector<float> left(static_cast<size_t>(info.frames));
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = samples[2 * i];
        return left;
    }

private:
    QString m_file;
    QProcess m_process;
};

// The level of the 1 kHz tone in the loudest half second of a recording at 48 kHz, and of a
// frequency that is not in it.
struct ToneFound {
    double level = 0;
    double elsewhere = 0;
};

ToneFound loudestTone(const std::vector<float>& left)
{
    const int64_t window = 24000;
    const auto frames = static_cast<int64_t>(left.size());
    int64_t best = 0;
    double bestEnergy = 0;
    for (int64_t start = 0; start + window <= frames; start += 2400) {
        double energy = 0;
        for (int64_t i = start; i < start + window; i += 8)
            energy += left[static_cast<size_t>(i)] * left[static_cast<size_t>(i)];
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = start;
        }
    }
    if (frames < window)
        return {};
    return {toneAmplitude(left.data() + best, window, 1, 48000, 1000),
            toneAmplitude(left.data() + best, window, 1, 48000, 1370)};
}

// The half-scale 1 kHz tone of the files played here, and nothing else.
void expectTheTone(const std::vector<float>& left, const char* where)
{
    const ToneFound found = loudestTone(left);
    EXPECT_NEAR(found.level, 0.5, 0.05) << "no 1 kHz tone at the expected level " << where;
    EXPECT_LT(found.elsewhere, 0.01) << where;
}

// A PulseAudio server of the test's own, with a null sink "second", so that stopping or killing
// it leaves the shared one alone. PULSE_SERVER points at it while the object lives; the
// process's connection is shut down on the way in and out.
class PrivateServer {
public:
    PrivateServer()
        : m_runtime(
              TestEnvironment::makeFolder(QStringLiteral("private-server-%1").arg(++s_count))),
          m_shared(qgetenv("PULSE_SERVER"))
    {
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        m_environment.insert(QStringLiteral("PULSE_SERVER"), address());
        PulseConnection::shutdown();
        qputenv("PULSE_SERVER", address().toUtf8());
    }
    ~PrivateServer()
    {
        resume();
        kill();
        PulseConnection::shutdown();
        qputenv("PULSE_SERVER", m_shared);
    }

    QString address() const
    {
        return QStringLiteral("unix:") + m_runtime + QStringLiteral("/native");
    }
    const QProcessEnvironment& environment() const { return m_environment; }

    // Starts the server (again, on the same socket) and waits until its idle sink answers with
    // a short latency, as the shared one of the test script does.
    bool start()
    {
        m_server.setProcessEnvironment(m_environment);
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--log-target=stderr"),
                        QStringLiteral("--load=module-null-sink sink_name=second rate=48000 "
                                       "channels=2"),
                        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 "
                                       "socket=") +
                            m_runtime + QStringLiteral("/native")});
        if (!m_server.waitForStarted())
            return false;
        m_reader.setProcessEnvironment(m_environment);
        for (int i = 0; i < 200 && m_reader.state() == QProcess::NotRunning; ++i) {
            if (pactl({QStringLiteral("info")}).isEmpty()) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            m_reader.start(QStringLiteral("parec"),
                           {QStringLiteral("-d"), QStringLiteral("second.monitor"),
                            QStringLiteral("--latency-msec=10"), QStringLiteral("/dev/null")});
            m_reader.waitForStarted();
        }
        for (int i = 0; i < 200; ++i) {
            const QByteArray text = pactl({QStringLiteral("list"), QStringLiteral("sinks")});
            const qsizetype at = text.indexOf("Latency: ");
            if (at >= 0 && text.mid(at + 9, 12).split(' ').value(0).toLongLong() < 50000)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void kill()
    {
        for (QProcess* process : {&m_reader, &m_server}) {
            process->kill();
            process->waitForFinished();
        }
    }
    // A server that hangs: stopped, not dead.
    void pause() { ::kill(static_cast<pid_t>(m_server.processId()), SIGSTOP); }
    void resume()
    {
        if (m_server.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(m_server.processId()), SIGCONT);
    }

private:
    QByteArray pactl(const QStringList& args) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral("pactl"), args);
        process.waitForFinished();
        return process.exitCode() == 0 ? process.readAll() : QByteArray();
    }

    static inline int s_count = 0;
    QString m_runtime;
    QByteArray m_shared;
    QProcessEnvironment m_environment;
    QProcess m_server;
    QProcess m_reader;
};

QString toneFile(const QString& name, double seconds)
{
    ToneSpec spec;
    spec.sampleRate = 44100;
    spec.seconds = seconds;
    spec.frequency = 1000;
    spec.amplitude = 0.5;
    return tone(name, spec);
}

// Plays until done() or the limit, asking for the state as the model's tick does.
template <typename Predicate>
bool tickUntil(AudioPlayer& player, Predicate done, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        player.isPlaying();
        player.currentTime();
        std::this_thread::sleep_for(33ms);
    }
    return true;
}

// What the player's log category says while the object lives.
class LogCapture {
public:
    LogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("tolvane.audio.pulse.warning=true"));
        s_capture = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_capture = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    QString text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (s_capture && qstrcmp(context.category, "tolvane.audio.pulse") == 0) {
            std::lock_guard lock(s_capture->m_mutex);
            s_capture->m_text += message + QLatin1Char('\n');
        }
    }
    static inline LogCapture* s_capture = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QString m_text;
};

} // namespace

// Plays a tone through the real sound server while recording the sink's monitor, and finds
// the tone in the recording. The test script runs a PulseAudio null sink named in
// TOLVANE_TEST_SINK. A file faster than the server takes plays resampled.
TEST(SoundServer, ThePlayedToneReachesTheSink)
{
    const QString sink = qEnvironmentVariable("TOLVANE_TEST_SINK");
    if (sink.isEmpty())
        GTEST_SKIP() << "needs the sound server of scripts/test";

    const struct {
        const char* name;
        QString file;
    } cases[] = {
        {"44.1 kHz", toneFile(QStringLiteral("tone1k.wav"), 1.0)},
        // Beyond what the server takes (384 kHz): libpulse asserted on such a stream before.
        {"705.6 kHz", craftedWave(QStringLiteral("tone-dxd.wav"), 705600, 2, 705600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder(sink, path(QStringLiteral("recorded.wav")));
        auto created = AudioPlayer::create(c.file);
        ASSERT_TRUE(created) << created.errorText().toStdString();
        std::unique_ptr<AudioPlayer> player = created.take();
        player->prepareToPlay();
        player->play();
        ASSERT_TRUE(player->sync());
        const auto started = Clock::now();
        EXPECT_TRUE(player->usesSoundServer());
        // The position is that of the sound heard: it trails the frames handed over by the
        // server's latency, and still advances in real time (by the clock: a loaded machine
        // oversleeps).
        std::this_thread::sleep_for(500ms);
        const double position = player->currentTime();
        EXPECT_NEAR(position, std::min(secondsSince(started), 1.0), 0.12);
        const auto until = Clock::now() + 3s;
        while (player->isPlaying() && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(player->isPlaying());
        std::this_thread::sleep_for(300ms);
        const std::vector<float> left = recorder.stop();
        player.reset();
        PulseConnection::shutdown();

        expectTheTone(left, "in the recording");
    }
}

// Mixers list the stream by the file's title, not by the program.
TEST(SoundServer, TheStreamIsNamedAfterTheFile)
{
    if (qEnvironmentVariable("TOLVANE_TEST_SINK").isEmpty())
        GTEST_SKIP() << "needs the sound server of scripts/test";

    auto opened = AudioSource::openPlayer(toneFile(QStringLiteral("take 3 (final).wav"), 2.0));
    ASSERT_TRUE(opened) << opened.errorText().toStdString();
    std::unique_ptr<AudioPlayer> player = opened.take();
    player->prepareToPlay();
    player->play();
    ASSERT_TRUE(player->sync());
    ASSERT_TRUE(player->usesSoundServer());

    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    ASSERT_TRUE(pactl.waitForFinished(5000));
    const QByteArray streams = pactl.readAllStandardOutput();
    player.reset();
    PulseConnection::shutdown();
    EXPECT_TRUE(streams.contains("media.name = \"take 3 (final)\"")) << streams.toStdString();
}

// A sound server that goes away mid-play: playback goes on, silently, from the same place;
// when the server comes back the sound returns to it, again from the place being heard.
TEST(SoundServer, PlaybackGoesOnWhenTheServerGoesAwayAndSoundReturnsWithIt)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the sound server of scripts/test";
    PrivateServer server;
    ASSERT_TRUE(server.start());

    auto created = AudioPlayer::create(toneFile(QStringLiteral("tone12.wav"), 12.0));
    ASSERT_TRUE(created);
    std::unique_ptr<AudioPlayer> player = created.take();
    const auto started = Clock::now();
    player->play();
    ASSERT_TRUE(player->sync());
    EXPECT_TRUE(player->usesSoundServer());
    std::this_thread::sleep_for(300ms);

    server.kill();
    EXPECT_TRUE(tickUntil(
        *player, [&] { return !player->usesSoundServer(); }, 5s))
        << "the player did not notice the server went away";
    const double lost = player->currentTime();
    // Playing on without sound, at the pace of real time: only real time shows it.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_GT(player->currentTime(), lost + 0.2);
    EXPECT_GT(lost, 0.2);

    ASSERT_TRUE(server.start());
    Recorder recorder(QStringLiteral("second"), path(QStringLiteral("returned.wav")),
                      server.environment());
    double last = player->currentTime();
    bool steady = true;
    ASSERT_TRUE(tickUntil(
        *player,
        [&] {
            const double now = player->currentTime();
            steady = steady && now > last - 0.05;
            last = now;
            return player->usesSoundServer();
        },
        8s))
        << "the sound did not return to the server";
    // From the place being heard: neither back to the start nor ahead of real time.
    EXPECT_TRUE(steady);
    EXPECT_NEAR(player->currentTime(), secondsSince(started), 0.5);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(player->isPlaying());
    expectTheTone(recorder.stop(), "on the returned server");
}

// A server that hangs (stopped, not dead) costs the open that meets it at most the answer
// wait, and later opens nothing; the player plays without sound, says so in the log, and goes
// back to the server once it answers.
TEST(SoundServer, AHangingServerHoldsUpOneOpenBrieflyAndIsTakenBackWhenItAnswers)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the sound server of scripts/test";
    PrivateServer server;
    ASSERT_TRUE(server.start());
    LogCapture log;
    const QString file = toneFile(QStringLiteral("tone12.wav"), 12.0);
    auto first = AudioPlayer::create(file);
    ASSERT_TRUE(first);
    (*first)->play();
    ASSERT_TRUE((*first)->sync());
    ASSERT_TRUE((*first)->usesSoundServer());
    (*first)->stop();

    server.pause();
    auto second = AudioPlayer::create(file);
    ASSERT_TRUE(second);
    auto started = Clock::now();
    (*second)->play();
    ASSERT_TRUE((*second)->sync());
    EXPECT_LT(secondsSince(started),
              std::chrono::duration<double>(PulseConnection::answerWait).count() + 0.5);
    EXPECT_FALSE((*second)->usesSoundServer());
    EXPECT_TRUE(log.text().contains(QStringLiteral("does not answer"))) << log.text().toStdString();

    auto third = AudioPlayer::create(file);
    ASSERT_TRUE(third);
    started = Clock::now();
    (*third)->play();
    ASSERT_TRUE((*third)->sync());
    EXPECT_LT(secondsSince(started), 0.3) << "nobody waits for a hanging server twice";
    (*third)->stop();
    // Without sound, in real time.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE((*second)->isPlaying());
    EXPECT_GT((*second)->currentTime(), 0.25);

    server.resume();
    EXPECT_TRUE(tickUntil(
        **second, [&] { return (*second)->usesSoundServer(); }, 8s))
        << "the sound did not return to the server";
}

namespace {

// The largest difference between neighbouring samples.
float largestStep(const std::vector<float>& samples)
{
    float largest = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest;
}

// A player of the half-scale 1 kHz tone on the sound server, set at seconds and prepared.
std::unique_ptr<AudioPlayer> tonePlayer(double seconds)
{
    auto created = AudioPlayer::create(toneFile(QStringLiteral("tone12.wav"), 12.0));
    if (!created)
        return nullptr;
    std::unique_ptr<AudioPlayer> player = created.take();
    player->setCurrentTime(seconds);
    player->prepareToPlay();
    return player;
}

} // namespace

// Recorded at the sink, a half-scale 1 kHz tone never steps further from one sample to the
// next than the tone itself does: not where it starts, nor where it pauses or goes, nor at any
// switch in between. The positions are chosen off the tone's period, so that a cut would show.
TEST(SoundServer, NoSwitchOfTheSoundStepsFurtherThanTheToneItself)
{
    const QString sink = qEnvironmentVariable("TOLVANE_TEST_SINK");
    if (sink.isEmpty())
        GTEST_SKIP() << "needs the sound server of scripts/test";
    // The recorder's rate is the sink's.
    const double ownStep = 2 * 0.5 * std::sin(std::numbers::pi * 1000 / 48000);

    using Switch = std::function<void(std::unique_ptr<AudioPlayer>&)>;
    const struct {
        const char* name;
        Switch apply;
        // The tone's level after the switch, as a fraction of before.
        double gainAfter = 1;
        // The longest silence allowed between the first sound and the last, in samples at
        // 48 kHz (the tone passes zero for a sample or two each half period); none: a switch
        // that leaves silence on purpose.
        std::optional<int64_t> maxGap = 48;

    } cases[] = {
        {"a seek", [](auto& player) { player->setCurrentTime(4.00011); }},
        {"a restart", [](auto& player) { player->setCurrentTime(0); }},
        // A seek's fade-out, like a step's crossfade, starts just past what the server has
        // taken: seeks at offsets across a block.
        {"seeks at every point of the device's block",
         [](auto& player) {
             for (int k = 0; k < 6; ++k) {
                 std::this_thread::sleep_for(30ms + k * 1700us);
                 player->setCurrentTime(2.00013 + k);
             }
         }},
        {"a pause and a resume",
         [](auto& player) {
             player->pause();
             std::this_thread::sleep_for(150ms);
             player->play();
         },
         1, std::nullopt},
        // A start opens with the silence of what the device holds as it starts: resumes at
        // offsets across a block.
        {"resumes at every point of the device's block",
         [](auto& player) {
             for (int k = 0; k < 6; ++k) {
                 player->pause();
                 std::this_thread::sleep_for(60ms + k * 1700us);
                 player->play();
                 std::this_thread::sleep_for(40ms);
             }
         },
         1, std::nullopt},
        // The next sound follows this one's fade on a stream of its own.
        {"a step to another player",
         [](auto& player) {
             std::unique_ptr<AudioPlayer> next = tonePlayer(6.00007);
             next->playAfter(*player, false);
             player = std::move(next);
         },
         1, 192},
        {"a step to a player prepared a little before where it starts",
         [](auto& player) {
             std::unique_ptr<AudioPlayer> next = tonePlayer(2.0);
             next->setCurrentTime(2.30013);
             next->playAfter(*player, true);
             player = std::move(next);
         },
         1, 192},
        // A crossfade lands just past what the server has taken: wherever the device is in
        // its block when the step comes, steps at offsets across a block.
        {"steps at every point of the device's block",
         [](auto& player) {
             for (int k = 0; k < 6; ++k) {
                 std::unique_ptr<AudioPlayer> next = tonePlayer(3.00011 + k);
                 std::this_thread::sleep_for(20ms + k * 1700us);
                 next->playAfter(*player, false);
                 player = std::move(next);
             }
         },
         1, 192},
        // As when the application quits: dropped while it sounds, its connection closed after
        // it (and a new player for the rest of the recording).
        {"a player dropped while it sounds",
         [](auto& player) {
             player.reset();
             PulseConnection::shutdown();
             player = tonePlayer(1.0);
             player->play();
         },
         1, std::nullopt},
        // What the server holds ahead is written again at the new gain: heard within a
        // rewrite's margin, not after the half second of buffer.
        {"a change of gain", [](auto& player) { player->setGain(0.5f); }, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder(sink, path(QStringLiteral("switch.wav")));
        std::unique_ptr<AudioPlayer> player = tonePlayer(1.0);
        ASSERT_TRUE(player);
        player->play();
        ASSERT_TRUE(player->sync());
        ASSERT_TRUE(player->usesSoundServer());
        std::this_thread::sleep_for(300ms);
        c.apply(player);
        std::this_thread::sleep_for(300ms);
        player->pause();
        std::this_thread::sleep_for(150ms);
        const std::vector<float> left = recorder.stop();
        player.reset();

        // The tone, at its level, most of the time: the switches' phase jumps keep a tone
        // detector from seeing it whole.
        float peak = 0;
        for (float sample : left)
            peak = std::max(peak, std::abs(sample));
        EXPECT_NEAR(peak, 0.5, 0.02);
        const auto sounding = std::count_if(left.begin(), left.end(),
                                            [](float sample) { return std::abs(sample) > 0.01f; });
        EXPECT_GT(sounding, 48000 * 4 / 10);
        if (c.gainAfter != 1) {
            // Periods of the tone (48 samples) at the new level: most of the 300 ms after it.
            int periods = 0;
            for (size_t at = 0; at + 48 <= left.size(); at += 48) {
                float periodPeak = 0;
                for (size_t i = at; i < at + 48; ++i)
                    periodPeak = std::max(periodPeak, std::abs(left[i]));
                if (std::abs(periodPeak - 0.5 * c.gainAfter) < 0.01)
                    ++periods;
            }
            EXPECT_GT(periods, 200);
        }
        if (c.maxGap) {
            const auto quiet = [](float sample) { return std::abs(sample) < 0.02f; };
            const auto first = std::find_if_not(left.begin(), left.end(), quiet);
            const auto last = std::find_if_not(left.rbegin(), left.rend(), quiet).base();
            int64_t longest = 0;
            for (auto it = first; it < last;) {
                const auto end = std::find_if_not(it, last, quiet);
                longest = std::max<int64_t>(longest, end - it);
                it = std::find_if(end, last, quiet);
            }
            EXPECT_LE(longest, *c.maxGap) << longest << " samples of silence at 48 kHz";
        }
        const float step = largestStep(left);
        RecordProperty(c.name, std::to_string(step / ownStep));
        EXPECT_LE(step, ownStep * 1.02) << step / ownStep << " times the tone's own step";
    }
    PulseConnection::shutdown();
}

// With keep position, a step goes on where the file stepped from would have been when the new
// one is heard, not where it was at the call: two copies of a file that sounds a 20 ms burst
// every quarter second, and the bursts after the step fall on the grid of those before it.
TEST(SoundServer, AStepThatKeepsThePositionGoesOnInTime)
{
    const QString sink = qEnvironmentVariable("TOLVANE_TEST_SINK");
    if (sink.isEmpty())
        GTEST_SKIP() << "needs the sound server of scripts/test";
    const QString bursts = path(QStringLiteral("bursts.wav"));
    if (!QFile::exists(bursts)) {
        ToneSpec spec;
        spec.seconds = 6;
        spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        ASSERT_TRUE(writeTone(bursts, spec, [](int64_t frame, int) {
            const double t = static_cast<double>(frame) / 44100;
            return std::fmod(t, 0.25) < 0.02 ? 0.5 * std::sin(2 * std::numbers::pi * 1000 * t)
                                             : 0.0;
        }));
    }
    Recorder recorder(sink, path(QStringLiteral("kept.wav")));
    auto first = AudioPlayer::create(bursts);
    ASSERT_TRUE(first);
    std::unique_ptr<AudioPlayer> player = first.take();
    player->setCurrentTime(1.11);
    player->play();
    ASSERT_TRUE(player->sync());
    std::this_thread::sleep_for(700ms);
    // Where the first file stands now, for the second, made ready beforehand.
    auto second = AudioPlayer::create(bursts);
    ASSERT_TRUE(second);
    std::unique_ptr<AudioPlayer> next = second.take();
    next->setCurrentTime(player->currentTime());
    ASSERT_TRUE(next->prepareToPlay());
    next->setCurrentTime(player->currentTime());
    next->playAfter(*player, true);
    player.reset();
    std::this_thread::sleep_for(900ms);
    next->pause();
    std::this_thread::sleep_for(100ms);
    const std::vector<float> heard = recorder.stop();
    next.reset();
    PulseConnection::shutdown();

    // Burst onsets: above a tenth of full scale after 50 ms below it.
    std::vector<double> onsets;
    int64_t quietSince = -48000;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (std::abs(heard[i]) < 0.1f)
            continue;
        if (static_cast<int64_t>(i) - quietSince > 2400)
            onsets.push_back(static_cast<double>(i) / 48000);
        quietSince = static_cast<int64_t>(i);
    }
    ASSERT_GE(onsets.size(), 6u);
    // The grid of the first bursts; then every burst, before and after the step, on it.
    const double grid = std::fmod(onsets.front(), 0.25);
    for (const double onset : onsets) {
        double off = std::fmod(onset, 0.25) - grid;
        off -= 0.25 * std::round(off / 0.25);
        EXPECT_LT(std::abs(off), 0.005)
            << "a burst " << off * 1000 << " ms off the grid at " << onset << " s";
    }
}

// A new gain decodes again what the ring and the server hold ahead: more than the ring takes at
// once. The rest must follow as decoding goes on, not be taken for the end of the file.
TEST(SoundServer, AGainChangeGoesOnPastWhatWasDecodedAhead)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the sound server of scripts/test";
    std::unique_ptr<AudioPlayer> player = tonePlayer(1.0);
    ASSERT_TRUE(player);
    player->play();
    ASSERT_TRUE(player->sync());
    std::this_thread::sleep_for(500ms);
    player->setGain(0.5f);
    const auto changed = Clock::now();
    // Well past the ring and the server's buffer (1.5 s in all).
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_GT(player->currentTime(), 1.5 + secondsSince(changed) - 0.5);
    player.reset();
    PulseConnection::shutdown();
}
