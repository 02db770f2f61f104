// Run by bench/trash_step.sh, never as a test: how long after Delete the next file is heard,
// against a plain step (Down), measured at the sink.
//
//   trash_step WORK_FOLDER ROUNDS [BIG_FILES]
//
// The real player model plays a folder of tones that alternate between 500 and 1500 Hz, so
// the next file, stepped to or gone on with after a move to the trash, always sounds at the
// other frequency. A thread reads the null sink's monitor through parec (5 ms latency) and
// notes, for each 5 ms block, when it arrived and the level of both tones (Goertzel). Each
// round does a step and a move to the trash, in turn first, each from a file that has played
// 1.2 s with its neighbours prepared; the figure is from the call to the first block that
// holds the new tone at half its level or more. Both sides pay the same recording latency.
// Which goes first alternates by round: the first action of a round measures a few ms apart
// from the second whatever it is, so an even number of rounds keeps that out of the ratio.
//
// With BIG_FILES (e.g. 20000) a second part lists a folder of that many short files and
// measures how long the GUI thread is held at once (the longest gap of a 1 ms timer) from the
// call until the next file plays, for a step and a move to the trash, in turn.

#include "benchsupport.h"

#include "backgroundwork.h"
#include "playermodel.h"
#include "pulseconnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <sndfile.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int sinkRate = 48000;
constexpr int blockFrames = 240; // 5 ms
constexpr double frequencies[2] = {500, 1500};
constexpr double amplitude = 0.5;

bool writeTone(const QString& path, double frequency, double seconds, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const auto frames = static_cast<sf_count_t>(seconds * rate);
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (sf_count_t i = 0; i < frames; ++i) {
        const float value = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
        samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1] = value;
    }
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    sf_close(file);
    return written;
}

// The amplitude of a tone in a block of one channel.
double goertzel(const float* samples, int count, double frequency)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sinkRate);
    double previous = 0, beforePrevious = 0;
    for (int i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious -
                         coefficient * previous * beforePrevious;
    return 2 * std::sqrt(std::max(power, 0.0)) / count;
}

// The sink's monitor, block by block, with the moment each arrived.
class Listener {
public:
    struct Block {
        Clock::time_point arrived;
        double level[2];
    };

    Listener()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const QByteArray device = qgetenv("TOLVANE_TEST_SINK") + ".monitor";
        m_recorder = ::fork();
        if (m_recorder == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execlp("parec", "parec", "-d", device.constData(), "--raw", "--latency-msec=5",
                     "--format=float32le", "--rate=48000", "--channels=1", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        if (m_recorder < 0) {
            ::close(fds[0]);
            return;
        }
        m_pipe = ::fdopen(fds[0], "r");
        if (m_pipe)
            m_thread = std::thread([this] { read(); });
    }
    ~Listener()
    {
        m_stop = true;
        // The recorder this listener started, by its id.
        if (m_recorder > 0) {
            ::kill(m_recorder, SIGTERM);
            ::waitpid(m_recorder, nullptr, 0);
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_pipe)
            std::fclose(m_pipe);
    }
    bool isListening() const { return m_pipe != nullptr; }

    // The first block after since in which tone holds at least half its level.
    std::optional<Clock::time_point> heard(int tone, Clock::time_point since)
    {
        const std::lock_guard lock(m_mutex);
        for (const Block& block : m_blocks) {
            if (block.arrived > since && block.level[tone] >= amplitude / 2)
                return block.arrived;
        }
        return std::nullopt;
    }
    void forgetBefore(Clock::time_point moment)
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_blocks, [&](const Block& block) { return block.arrived < moment; });
    }

private:
    void read()
    {
        std::vector<float> samples(blockFrames);
        while (!m_stop) {
            if (std::fread(samples.data(), sizeof(float), blockFrames, m_pipe) != blockFrames)
                return;
            Block block{Clock::now(), {}};
            for (int tone = 0; tone < 2; ++tone)
                block.level[tone] = goertzel(samples.data(), blockFrames, frequencies[tone]);
            const std::lock_guard lock(m_mutex);
            m_blocks.push_back(block);
        }
    }

    pid_t m_recorder = -1;
    FILE* m_pipe = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Block> m_blocks; // guarded by m_mutex
};

void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        runFor(1);
    }
    return true;
}

int heardToSink(const QString& work, int rounds)
{
    const QString folder = work + QStringLiteral("/tones");
    QDir().mkpath(folder);
    // Every round trashes one file and steps past one.
    const int files = 2 * rounds + 2;
    QList<QUrl> urls;
    for (int i = 0; i < files; ++i) {
        const QString path = folder + QStringLiteral("/%1.wav").arg(i, 3, 10, QLatin1Char('0'));
        if (!writeTone(path, frequencies[i % 2], 30, sinkRate))
            return 1;
        urls.append(QUrl::fromLocalFile(path));
    }
    Listener listener;
    if (!listener.isListening()) {
        std::fprintf(stderr, "trash_step: cannot record the sink's monitor\n");
        return 1;
    }
    std::vector<double> steps, trashes;
    {
        PlayerModel model;
        model.setKeepPosition(false);
        model.setLevelMatch(false);
        model.open(urls[0]);
        int index = 0; // of the file playing, in urls
        runFor(1500);
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool trash = (round + turn) % 2 == 1;
                const int tone = (index + 1) % 2;
                const QUrl next = urls[index + 1];
                listener.forgetBefore(Clock::now() - std::chrono::seconds(1));
                const Clock::time_point start = Clock::now();
                if (trash)
                    model.moveToTrash();
                else
                    model.step(1);
                std::optional<Clock::time_point> heard;
                if (!runUntil([&] { return (heard = listener.heard(tone, start)).has_value(); },
                              5000) ||
                    model.url() != next) {
                    std::fprintf(stderr, "trash_step: the next file was not heard\n");
                    return 1;
                }
                const double ms = std::chrono::duration<double, std::milli>(*heard - start).count();
                (trash ? trashes : steps).push_back(ms);
                std::printf("round %d %-6s %6.1f ms\n", round + 1, trash ? "trash" : "step", ms);
                ++index;
                runFor(1200);
            }
        }
        model.pause();
    }
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (const double value : values)
            sum += value;
        return sum / double(values.size());
    };
    std::printf("\nDelete to the next file's sound at the sink, %d interleaved rounds:\n", rounds);
    std::printf("  step (Down)    median %.1f ms, mean %.1f ms\n", median(steps), mean(steps));
    std::printf("  move to trash  median %.1f ms, mean %.1f ms\n", median(trashes), mean(trashes));
    std::printf("  ratio trash / step: medians %.2f, means %.2f\n", median(trashes) / median(steps),
                mean(trashes) / mean(steps));
    return 0;
}

int guiHoldInBigFolder(const QString& work, int count)
{
    const QString folder = work + QStringLiteral("/big");
    QDir().mkpath(folder);
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/%1.wav").arg(i, 5, 10, QLatin1Char('0'));
        if (!writeTone(path, frequencies[i % 2], 0.05, 8000))
            return 1;
        urls.append(QUrl::fromLocalFile(path));
    }
    PlayerModel model;
    model.setKeepPosition(false);
    int index = count / 2;
    model.open(urls[index]);
    if (!runUntil([&] { return model.folderFiles().size() == count; }, 600000)) {
        std::fprintf(stderr, "trash_step: the big folder was not listed\n");
        return 1;
    }
    runFor(1000);
    // The longest the GUI thread went without serving a 1 ms timer.
    QElapsedTimer since;
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed());
        since.restart();
    });
    beat.start(1);
    std::vector<double> steps, trashes;
    for (int round = 0; round < 5; ++round) {
        for (const bool trash : {round % 2 == 1, round % 2 == 0}) {
            const QUrl next = urls[index + 1];
            since.start();
            longest = 0;
            trash ? model.moveToTrash() : model.step(1);
            if (!runUntil([&] { return model.url() == next; }, 5000)) {
                std::fprintf(stderr, "trash_step: no next file in the big folder\n");
                return 1;
            }
            longest = std::max(longest, since.nsecsElapsed());
            (trash ? trashes : steps).push_back(double(longest) / 1e6);
            ++index;
            runFor(1000);
        }
    }
    model.pause();
    std::printf("\nThe GUI thread held at once in a folder of %d files, from the call until the "
                "next file plays, medians of 5:\n  step %.2f ms, move to trash %.2f ms\n",
                count, median(steps), median(trashes));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: trash_step WORK_FOLDER ROUNDS [BIG_FILES]\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    int status = heardToSink(work, std::max(1, std::atoi(argv[2])));
    if (status == 0 && argc > 3)
        status = guiHoldInBigFolder(work, std::atoi(argv[3]));
    BackgroundWork::pool()->waitForDone();
    PulseConnection::shutdown();
    return status;
}
