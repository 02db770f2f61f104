// The Ogg Vorbis decode cache and its helper process, against FFmpeg in this process on the same
// input: a ten-minute stereo 44.1 kHz Ogg Vorbis file (oggenc -q 5, music-like content).
//
// FillAgainstNativeDecode: OggDecodeCache::decoded on a file not in the cache (a helper started,
//   its decode written into the cache file by the helper itself, sync, rename), against FFmpeg's
//   native Vorbis decoder (libavformat's
//   Ogg demuxer, libavcodec's vorbis, one thread) decoding the same file in this process and
//   dropping the frames. The two alternate within each round, and which goes first alternates
//   between rounds. Counters: fill_s and native_s (wall medians), ratio (fill / native, wall),
//   fill_cpu_s and native_cpu_s (CPU of this process and its helpers, medians) and cpu_ratio.
// FirstFrameOggAgainstFlac: from open (AudioSource::openPlayer, prepareToPlay, play) to the
//   first frame the output takes, for the ten-minute file not yet in the cache and for the same
//   audio as FLAC, both evicted from the page cache first (POSIX_FADV_DONTNEED); alternating.
//   Counters ogg_ms, flac_ms (medians) and ratio (ogg / flac).
// HelperDecodeOnly: the helper's decode written to /dev/null, no file written.
// NativeDecodeInProcess: FFmpeg decoding in this process, no file written; with
//   HelperDecodeOnly it shows what the process boundary costs.
// CacheHit: decoded() for a file already in the cache.
// FirstHitInAProcess: the first hit of a process reads the file's CAF header (its frame count is
//   checked against the source's later, in the background); later hits only look it up.
//   Each round times one first hit (a cache object of its own, as a new process has) and one
//   later hit, alternating which goes first. Counters first_us and later_us (medians) and
//   ratio (first / later).
// Header/ReusedHelper, Header/FreshHelper, Header/FFmpegInProcess: one stream header read
//   through the shared helper, through a new helper per call, and by FFmpeg in this process.
// OpenCachedWhileNeighbourDecodes: what the player does to open an Ogg file it has decoded
//   before (AudioSource::openPlayer, then prepareToPlay), while a neighbour, the ten-minute file,
//   is being decoded into the same cache on another thread, against the same open with nothing
//   running. Each round (one iteration) times opensPerRound opens of each kind, the busy ones
//   all within the neighbour's decode; the rounds alternate which kind goes first. Counters
//   busy_ms and quiet_ms (medians of all opens), ratio (busy / quiet) and mean_ratio.

#include "benchsupport.h"

#include "audiooutput.h"
#include "audioplayer.h"
#include "audiosource.h"
#include "ffmpegptr.h"
#include "oggcachename.h"
#include "oggdecodecache.h"
#include "oggdecoder/oggdecoderprotocol.h"
#include "oggdecoderprocess.h"
#include "oggdecodestream.h"
#include "oggheaderreader.h"
#include "oggvorbis.h"
#include "regularfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QString benchFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("tolvane-oggbench"));
    QDir().mkpath(folder);
    return folder;
}

QString tenMinutes()
{
    const QString ogg = benchFolder() + QStringLiteral("/ten-minutes.ogg");
    if (QFile::exists(ogg))
        return ogg;
    const QString wav = benchFolder() + QStringLiteral("/ten-minutes.wav");
    // A chord with a slow tremolo over pink noise: about 160 kbit/s at -q 5, like music.
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {"-y", "-v", "error", "-f", "lavfi", "-i",
                       "aevalsrc=0.2*sin(2*PI*220*t)*(1+0.5*sin(2*PI*0.5*t))+0.15*sin(2*PI*277*t)+"
                       "0.1*sin(2*PI*330*t):s=44100:d=600",
                       "-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.05:d=600:r=44100",
                       "-filter_complex", "amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=0.9*c0",
                       "-c:a", "pcm_s16le", wav});
    QProcess::execute(QStringLiteral("oggenc"), {"-Q", "-q", "5", wav, "-o", ogg});
    QFile::remove(wav);
    return ogg;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// CPU seconds of this process and its reaped children (the helpers) so far.
double cpuSeconds()
{
    auto total = [](int who) {
        rusage usage{};
        getrusage(who, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    return total(RUSAGE_SELF) + total(RUSAGE_CHILDREN);
}

// FFmpeg's native Vorbis decoder over the whole file in this process; the frames it decoded.
int64_t nativeDecode(const QString& ogg)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(ogg).constData(), av_find_input_format("ogg"),
                            nullptr) < 0)
        return -1;
    const AVFormatContextPtr format(raw);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0)
        return -1;
    const AVCodecContextPtr context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), raw->streams[index]->codecpar);
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return -1;
    const AVPacketPtr packet(av_packet_alloc());
    const AVFramePtr frame(av_frame_alloc());
    int64_t frames = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            frames += frame->nb_samples;
            benchmark::DoNotOptimize(frame->extended_data[0][0]);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index)
            avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
    }
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return frames;
}

// Wall and CPU seconds of one run of work.
template <typename Work> std::pair<double, double> measure(Work&& work)
{
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    work();
    return {seconds(Clock::now() - start), cpuSeconds() - cpuStart};
}

void FillAgainstNativeDecode(benchmark::State& state)
{
    const QString ogg = tenMinutes();
    const QString folder = benchFolder() + QStringLiteral("/cache");
    std::vector<double> fillWall, fillCpu, nativeWall, nativeCpu;
    bool fillFirst = true;
    bool failed = false;
    for (auto _ : state) {
        QDir(folder).removeRecursively();
        OggDecodeCache cache(folder, OggDecoderProcess::program());
        auto fill = [&] {
            const auto [wall, cpu] = measure([&] { failed |= !cache.decoded(ogg); });
            fillWall.push_back(wall);
            fillCpu.push_back(cpu);
        };
        auto native = [&] {
            const auto [wall, cpu] = measure([&] { failed |= nativeDecode(ogg) <= 0; });
            nativeWall.push_back(wall);
            nativeCpu.push_back(cpu);
        };
        if (fillFirst) {
            fill();
            native();
        } else {
            native();
            fill();
        }
        fillFirst = !fillFirst;
        state.SetIterationTime(fillWall.back());
    }
    if (failed) {
        state.SkipWithError("a decode failed");
        return;
    }
    state.counters["fill_s"] = median(fillWall);
    state.counters["native_s"] = median(nativeWall);
    state.counters["ratio"] = median(fillWall) / median(nativeWall);
    state.counters["fill_cpu_s"] = median(fillCpu);
    state.counters["native_cpu_s"] = median(nativeCpu);
    state.counters["cpu_ratio"] = median(fillCpu) / median(nativeCpu);
}
BENCHMARK(FillAgainstNativeDecode)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// Takes what the player hands it and notes when the first sound (a frame not silent) arrived.
class FirstFrameOutput : public AudioOutput {
public:
    explicit FirstFrameOutput(std::atomic<int64_t>* firstFrameNs) : m_firstFrameNs(firstFrameNs) {}
    ~FirstFrameOutput() override { m_thread = {}; }
    bool init(int, int channelCount, RenderSource* source) override
    {
        m_channels = channelCount;
        m_source = source;
        return true;
    }
    void setPaused(bool paused) override
    {
        if (paused || m_thread.joinable())
            return;
        m_thread = std::jthread([this](std::stop_token stop) {
            std::vector<float> buffer(static_cast<size_t>(1024 * m_channels));
            while (!stop.stop_requested() && m_firstFrameNs->load() < 0) {
                m_source->render(buffer.data(), 1024);
                if (std::any_of(buffer.begin(), buffer.end(), [](float v) { return v != 0; }))
                    m_firstFrameNs->store(Clock::now().time_since_epoch().count());
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void reset(const std::function<void()>& fn) override { fn(); }
    double latency() override { return 0; }
    bool failed() const override { return false; }
    bool isSoundServer() const override { return false; }

private:
    std::atomic<int64_t>* m_firstFrameNs;
    int m_channels = 0;
    RenderSource* m_source = nullptr;
    std::jthread m_thread;
};

void evict(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Milliseconds from open to the first sound, or -1.
double firstFrameMs(const QString& file)
{
    std::atomic<int64_t> firstFrameNs{-1};
    const auto start = Clock::now();
    auto player = AudioSource::openPlayer(
        file, [&] { return std::make_unique<FirstFrameOutput>(&firstFrameNs); });
    if (!player || !(*player)->prepareToPlay())
        return -1;
    (*player)->play();
    while (firstFrameNs.load() < 0) {
        if (Clock::now() - start > std::chrono::seconds(30))
            return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double ms =
        static_cast<double>(firstFrameNs.load() - start.time_since_epoch().count()) / 1e6;
    (*player)->stop();
    return ms;
}

void FirstFrameOggAgainstFlac(benchmark::State& state)
{
    const QString ogg = tenMinutes();
    const QString flac = benchFolder() + QStringLiteral("/ten-minutes.flac");
    if (!QFile::exists(flac))
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-y", "-v", "error", "-i", ogg, "-c:a", "flac", flac});
    const QString cached = OggDecodeCache::shared().directory() + QLatin1Char('/') +
                           OggCacheName::cacheName(ogg) + QStringLiteral(".caf");
    std::vector<double> oggMs, flacMs;
    bool oggFirst = true;
    for (auto _ : state) {
        // Cold: not in the cache, neither source in the page cache.
        QFile::remove(cached);
        evict(ogg);
        evict(flac);
        auto runOgg = [&] { oggMs.push_back(firstFrameMs(ogg)); };
        auto runFlac = [&] { flacMs.push_back(firstFrameMs(flac)); };
        if (oggFirst) {
            runOgg();
            runFlac();
        } else {
            runFlac();
            runOgg();
        }
        oggFirst = !oggFirst;
        // Let the fill end before the next round removes its file.
        OggVorbis::decoded(ogg);
    }
    if (std::find(oggMs.begin(), oggMs.end(), -1.0) != oggMs.end() ||
        std::find(flacMs.begin(), flacMs.end(), -1.0) != flacMs.end()) {
        state.SkipWithError("no sound came");
        return;
    }
    state.counters["ogg_ms"] = median(oggMs);
    state.counters["flac_ms"] = median(flacMs);
    state.counters["ratio"] = median(oggMs) / median(flacMs);
}
BENCHMARK(FirstFrameOggAgainstFlac)->Iterations(10)->Unit(benchmark::kMillisecond);

void HelperDecodeOnly(benchmark::State& state)
{
    const QString ogg = tenMinutes();
    const UniqueFd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    int64_t frames = 0;
    for (auto _ : state) {
        auto stream = OggDecodeStream::open(OggDecoderProcess::program(), RegularFile::open(ogg).fd,
                                            std::chrono::minutes(1));
        if (!stream || !stream->writeInto(nowhere.get(), int64_t(1) << 40)) {
            state.SkipWithError("helper failed");
            return;
        }
        frames = 0;
        for (int64_t n; (n = stream->nextChunk()) > 0;)
            frames += n;
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(HelperDecodeOnly)->Iterations(3)->Unit(benchmark::kMillisecond);

void NativeDecodeInProcess(benchmark::State& state)
{
    const QString ogg = tenMinutes();
    int64_t frames = 0;
    for (auto _ : state)
        frames = nativeDecode(ogg);
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(NativeDecodeInProcess)->Iterations(3)->Unit(benchmark::kMillisecond);

void CacheHit(benchmark::State& state)
{
    const QString ogg = tenMinutes();
    OggDecodeCache cache(benchFolder() + QStringLiteral("/cache"), OggDecoderProcess::program());
    if (!cache.decoded(ogg)) {
        state.SkipWithError("decode failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.decoded(ogg));
}
BENCHMARK(CacheHit)->Unit(benchmark::kMicrosecond);

void FirstHitInAProcess(benchmark::State& state)
{
    const QString ogg = tenMinutes();
    const QString folder = benchFolder() + QStringLiteral("/cache");
    OggDecodeCache warm(folder, OggDecoderProcess::program());
    if (!warm.decoded(ogg)) {
        state.SkipWithError("decode failed");
        return;
    }
    std::vector<double> first, later;
    bool firstGoesFirst = true;
    for (auto _ : state) {
        OggDecodeCache fresh(folder, OggDecoderProcess::program());
        auto hit = [&](OggDecodeCache& cache, std::vector<double>& times) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(cache.decoded(ogg));
            times.push_back(seconds(Clock::now() - start) * 1e6);
        };
        if (firstGoesFirst) {
            hit(fresh, first);
            hit(warm, later);
        } else {
            hit(warm, later);
            hit(fresh, first);
        }
        firstGoesFirst = !firstGoesFirst;
    }
    state.counters["first_us"] = median(first);
    state.counters["later_us"] = median(later);
    state.counters["ratio"] = median(first) / median(later);
}
BENCHMARK(FirstHitInAProcess)->Iterations(40)->Unit(benchmark::kMicrosecond);

void HeaderReusedHelper(benchmark::State& state)
{
    const QString ogg = tenMinutes();
    for (auto _ : state) {
        if (!OggVorbis::header(ogg)) {
            state.SkipWithError("no header");
            return;
        }
    }
}
BENCHMARK(HeaderReusedHelper)->Name("Header/ReusedHelper")->Unit(benchmark::kMicrosecond);

void HeaderFreshHelper(benchmark::State& state)
{
    const RegularFile::Opened ogg = RegularFile::open(tenMinutes());
    for (auto _ : state) {
        OggHeaderReader reader(OggDecoderProcess::program());
        if (lseek(ogg.fd.get(), 0, SEEK_SET) != 0 || !reader.read(ogg.fd.get())) {
            state.SkipWithError("no header");
            return;
        }
    }
}
BENCHMARK(HeaderFreshHelper)->Name("Header/FreshHelper")->Unit(benchmark::kMicrosecond);

void HeaderFFmpegInProcess(benchmark::State& state)
{
    const QByteArray ogg = QFile::encodeName(tenMinutes());
    for (auto _ : state) {
        AVFormatContext* raw = nullptr;
        if (avformat_open_input(&raw, ogg.constData(), av_find_input_format("ogg"), nullptr) < 0) {
            state.SkipWithError("no header");
            return;
        }
        const AVFormatContextPtr format(raw);
        benchmark::DoNotOptimize(raw->streams[0]->duration);
    }
}
BENCHMARK(HeaderFFmpegInProcess)->Name("Header/FFmpegInProcess")->Unit(benchmark::kMicrosecond);

// The open the player does for a file it has decoded before; its time in seconds, or -1.
double openCached(const QString& ogg)
{
    const auto start = Clock::now();
    auto player = AudioSource::openPlayer(ogg);
    if (!player || !(*player)->prepareToPlay())
        return -1;
    return seconds(Clock::now() - start);
}

double mean(const std::vector<double>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

void OpenCachedWhileNeighbourDecodes(benchmark::State& state)
{
    constexpr int opensPerRound = 20;
    const QString neighbour = tenMinutes();
    // Another file, so another cache entry: the one the user opens.
    const QString opened = benchFolder() + QStringLiteral("/opened.ogg");
    if (!QFile::exists(opened))
        QFile::copy(neighbour, opened);
    const OggDecodeCache& cache = OggDecodeCache::shared();
    const QString neighbourFile = cache.directory() + QLatin1Char('/') +
                                  OggCacheName::cacheName(neighbour) + QStringLiteral(".caf");
    const QString neighbourPart = cache.directory() + QLatin1Char('/') +
                                  OggCacheName::cacheName(neighbour) + QStringLiteral("-part.caf");
    if (!OggVorbis::decoded(opened) || openCached(opened) < 0) {
        state.SkipWithError("cannot open the cached file");
        return;
    }

    std::vector<double> busy, quiet;
    bool busyFirst = false;
    for (auto _ : state) {
        const auto quietOpens = [&] {
            for (int i = 0; i < opensPerRound; ++i)
                quiet.push_back(openCached(opened));
        };
        if (!busyFirst)
            quietOpens();

        QFile::remove(neighbourFile);
        std::atomic<bool> decoding{true};
        std::thread decode([&] {
            OggVorbis::decoded(neighbour);
            decoding = false;
        });
        // Under way once the helper's first chunk is written.
        while (decoding && !QFile::exists(neighbourPart))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::vector<double> round;
        while (decoding && round.size() < opensPerRound)
            round.push_back(openCached(opened));
        const bool allWithin = decoding;
        decode.join();
        if (!allWithin || !QFile::exists(neighbourFile)) {
            state.SkipWithError("the neighbour's decode ended before the opens");
            return;
        }
        busy.insert(busy.end(), round.begin(), round.end());

        if (busyFirst)
            quietOpens();
        busyFirst = !busyFirst;
    }
    if (std::find(busy.begin(), busy.end(), -1.0) != busy.end() ||
        std::find(quiet.begin(), quiet.end(), -1.0) != quiet.end()) {
        state.SkipWithError("an open failed");
        return;
    }
    state.counters["busy_ms"] = median(busy) * 1000;
    state.counters["quiet_ms"] = median(quiet) * 1000;
    state.counters["ratio"] = median(busy) / median(quiet);
    state.counters["mean_ratio"] = mean(busy) / mean(quiet);
}
BENCHMARK(OpenCachedWhileNeighbourDecodes)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The player's own cache (AudioSource goes through it) in the bench folder, never the
    // user's.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(benchFolder() + QStringLiteral("/xdg-cache")));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
