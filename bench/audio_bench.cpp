// The audio engine against the raw decoder on the same input.
//
// Decode/<format>: AudioFile reading a ten-minute stereo 44.1 kHz file as float, and in the same
//   iteration the bare FFmpeg decode (libavformat + libavcodec, one thread, no conversion) of
//   the same file; counters raw_s, engine_s and ratio (engine / raw).
// OpenPrepare/<format>: AudioPlayer::create + prepareToPlay (the first buffer decoded).
// PlayToFirstFrame: from play() to the first frames handed to the output (the sound server's
//   first request), measured with the real PulseAudio output when a server runs (run under
//   scripts/with-test-services), else the null output.

#include "audiofile.h"
#include "audiooutput.h"
#include "audioplayer.h"
#include "nulloutput.h"
#include "pulseconnection.h"
#include "pulseoutput.h"
#include "rawdecode.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Indexed by state.range(0), so the DenseRange(0, 3) of Decode and OpenPrepare must match this
// array: 0 is wav, 3 is m4a. A format added here is not run until both ranges grow.
const char* const formats[] = {"wav", "flac", "mp3", "m4a"};

// Returns the path of the ten-minute file in the given format, making it only when it is missing.
// The files stay in the temp folder between runs, so a changed ffmpeg recipe takes effect only
// once the old files are deleted.
QString fixture(const char* extension)
{
    const QString folder = QDir::temp().filePath(QStringLiteral("tolvane-bench"));
    QDir().mkpath(folder);
    const QString wav = folder + QStringLiteral("/ten-minutes.wav");
    if (!QFile::exists(wav)) {
        // Music-like content: a chord with a slow tremolo over pink noise.
        QProcess::execute(
            QStringLiteral("ffmpeg"),
            {"-y", "-v", "error", "-f", "lavfi", "-i",
             "aevalsrc=0.2*sin(2*PI*220*t)*(1+0.5*sin(2*PI*0.5*t))+0.15*sin(2*PI*277*t)+"
             "0.1*sin(2*PI*330*t):s=44100:d=600",
             "-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.05:d=600:r=44100", "-filter_complex",
             "amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=0.9*c0", "-c:a", "pcm_s16le", wav});
    }
    const QString file = folder + QStringLiteral("/ten-minutes.") + QLatin1String(extension);
    // For wav this is the source made above, so nothing is encoded. For flac the codec list stays
    // empty and ffmpeg picks the encoder from the file extension.
    if (!QFile::exists(file)) {
        QStringList codec;
        if (qstrcmp(extension, "mp3") == 0)
            codec = {"-c:a", "libmp3lame", "-q:a", "2"};
        else if (qstrcmp(extension, "m4a") == 0)
            codec = {"-c:a", "aac", "-b:a", "192k"};
        QProcess::execute(QStringLiteral("ffmpeg"),
                          QStringList{"-y", "-v", "error", "-i", wav} + codec + QStringList{file});
    }
    return file;
}

// Reads the file to its end through AudioFile and returns the frames counted, or 0 when it does
// not open. Any status other than Frames ends the loop.
int64_t engineDecode(const QString& path)
{
    auto file = AudioFile::open(path);
    if (!file)
        return 0;
    // One buffer serves all reads. Ten minutes are 600 * 44100 = 26,460,000 frames, so full reads
    // of 65536 take 404 rounds.
    AudioBuffer buffer((*file)->fileFormat().channelCount, 65536);
    int64_t frames = 0;
    ReadResult result;
    while ((result = (*file)->read(buffer, 65536)).status == ReadStatus::Frames)
        frames += result.frames;
    return frames;
}

void Decode(benchmark::State& state)
{
    // Fetched before the loop, so that generating the file is not timed.
    const QString path = fixture(formats[state.range(0)]);
    state.SetLabel(formats[state.range(0)]);
    double raw = 0, engine = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(rawDecode(path));
        auto middle = Clock::now();
        benchmark::DoNotOptimize(engineDecode(path));
        auto end = Clock::now();
        raw += std::chrono::duration<double>(middle - start).count();
        engine += std::chrono::duration<double>(end - middle).count();
        // Only the engine's share is the reported time; the raw decode shows up in the counters
        // alone.
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    state.counters["raw_s"] = raw / static_cast<double>(state.iterations());
    state.counters["engine_s"] = engine / static_cast<double>(state.iterations());
    // Both sums cover the same rounds, so the count cancels out: 6 s of engine over 5 s of raw
    // gives 1.2.
    state.counters["ratio"] = engine / raw;
}
BENCHMARK(Decode)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void OpenPrepare(benchmark::State& state)
{
    const QString path = fixture(formats[state.range(0)]);
    state.SetLabel(formats[state.range(0)]);
    for (auto _ : state) {
        // The null output keeps connecting to a sound server out of the figure. The player lives
        // for one round, so its destruction is timed along with opening and preparing.
        auto player = AudioPlayer::create(path, [] { return std::make_unique<NullOutput>(); });
        (*player)->prepareToPlay();
        benchmark::DoNotOptimize(player);
    }
}
BENCHMARK(OpenPrepare)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Forwards to the real output and notes when it first asks for frames.
class TimingOutput : public AudioOutput, RenderSource {
public:
    // Owns the inner output but not firstRender, which must outlive this object.
    explicit TimingOutput(std::unique_ptr<AudioOutput> inner, std::atomic<int64_t>* firstRender)
        : m_inner(std::move(inner)), m_firstRender(firstRender)
    {}
    bool init(int rate, int channels, RenderSource* source) override
    {
        m_source = source;
        // The inner output gets this object as its source, so each request passes through render()
        // here before it reaches m_source. That is why m_source is set first.
        return m_inner->init(rate, channels, this);
    }
    void setPaused(bool paused) override { m_inner->setPaused(paused); }
    void reset(const std::function<void()>& fn) override { m_inner->reset(fn); }
    double latency() override { return m_inner->latency(); }
    bool failed() const override { return m_inner->failed(); }
    bool isSoundServer() const override { return m_inner->isSoundServer(); }
    void render(float* out, int64_t frames) noexcept override
    {
        int64_t none = 0;
        // Stores the time only while the value is still 0, so later requests leave the first one
        // in place. A failed exchange overwrites none, hence a fresh local for each call.
        m_firstRender->compare_exchange_strong(none, Clock::now().time_since_epoch().count());
        m_source->render(out, frames);
    }

private:
    std::unique_ptr<AudioOutput> m_inner;
    RenderSource* m_source = nullptr;
    std::atomic<int64_t>* m_firstRender;
};

void PlayToFirstFrame(benchmark::State& state)
{
    const QString path = fixture("wav");
    // Declared outside the loop because the output of each round's player writes to it; 0 means no
    // request yet.
    std::atomic<int64_t> firstRender{0};
    bool server = false;
    for (auto _ : state) {
        auto created = AudioPlayer::create(path, [&]() -> std::unique_ptr<AudioOutput> {
            auto connection = PulseConnection::instance();
            std::unique_ptr<AudioOutput> inner;
            if (connection)
                inner = std::make_unique<PulseOutput>(connection, QByteArrayLiteral("bench"));
            else
                inner = std::make_unique<NullOutput>();
            return std::make_unique<TimingOutput>(std::move(inner), &firstRender);
        });
        std::unique_ptr<AudioPlayer> player = created.take();
        player->prepareToPlay();
        // Cleared after prepareToPlay(), so that a request made during preparation does not count
        // as the first.
        firstRender = 0;
        const auto start = Clock::now();
        player->play();
        // The polling does not blur the result, since render() takes the timestamp itself.
        while (firstRender.load() == 0)
            std::this_thread::yield();
        // Turns the stored tick count back into a time point, which works only because render()
        // reads the same Clock.
        const auto first = Clock::time_point(Clock::duration(firstRender.load()));
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        server = player->usesSoundServer();
        // Torn down after the time is set, so closing the output is not part of the figure.
        player.reset();
    }
    state.SetLabel(server ? "pulseaudio" : "null output");
}
BENCHMARK(PlayToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the benchmarks, whose players are local to them and gone by now.
    PulseConnection::shutdown();
    return 0;
}
