// The Ogg Vorbis decode cache and its helper process, against the peers on the same input: a
// ten-minute stereo 44.1 kHz Ogg Vorbis file (oggenc -q 5, music-like content).
//
// DecodeIntoCache: OggDecodeCache::decoded on a file not in the cache (helper decode, pipe,
//   CAF float write, flush, rename), and in the same iteration oggdec (libvorbis) decoding the
//   same file to a WAV in the same folder; counters cache_s, oggdec_s and ratio (cache / oggdec).
// HelperDecodeOnly: the helper's PCM read from the pipe and dropped, no file written.
// StbDecodeInProcess: stb_vorbis decoding in this process in 32768-frame chunks, no file
//   written; with HelperDecodeOnly it shows what the process boundary costs.
// CacheHit: decoded() for a file already in the cache.
// FirstHitInAProcess: the first hit of a process checks the file whole (its CAF header against
//   the source's stream header, read through the shared helper); later hits only look it up.
//   Each round times one first hit (a cache object of its own, as a new process has) and one
//   later hit, alternating which goes first. Counters first_us and later_us (medians) and
//   ratio (first / later).
// Header/ReusedHelper, Header/FreshHelper, Header/StbInProcess: one stream header read through
//   the shared helper, through a new helper per call, and by stb_vorbis in this process. The
//   helper's added cost per file is ReusedHelper - StbInProcess.
// OpenCachedWhileNeighbourDecodes: what the player does to open an Ogg file it has decoded
//   before (AudioSource::openPlayer, then prepareToPlay), while a neighbour, the ten-minute file,
//   is being decoded into the same cache on another thread, against the same open with nothing
//   running. Each round (one iteration) times opensPerRound opens of each kind, the busy ones
//   all within the neighbour's decode; the rounds alternate which kind goes first. Counters
//   busy_ms and quiet_ms (medians of all opens), ratio (busy / quiet) and mean_ratio.
//
// Only this benchmark links stb_vorbis (the comparison needs it in-process); the player does not.

#include "audioplayer.h"
#include "audiosource.h"
#include "oggdecodecache.h"
#include "oggdecoder/oggdecoderprotocol.h"
#include "oggdecoderprocess.h"
#include "oggdecodestream.h"
#include "oggheaderreader.h"
#include "oggvorbis.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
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

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void DecodeIntoCache(benchmark::State& state)
{
    const QString ogg = tenMinutes();
    const QString folder = benchFolder() + QStringLiteral("/cache");
    const QString wav = benchFolder() + QStringLiteral("/oggdec.wav");
    OggDecodeCache cache(folder, OggDecoderProcess::program());
    double cacheTotal = 0, oggdecTotal = 0;
    for (auto _ : state) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QFile::remove(wav);

        const auto start = Clock::now();
        const std::optional<QString> cached = cache.decoded(ogg);
        const double cacheSeconds = seconds(Clock::now() - start);
        if (!cached) {
            state.SkipWithError("decode failed");
            return;
        }
        const auto peerStart = Clock::now();
        QProcess::execute(QStringLiteral("oggdec"), {"-Q", "-o", wav, ogg});
        const double oggdecSeconds = seconds(Clock::now() - peerStart);

        state.SetIterationTime(cacheSeconds);
        cacheTotal += cacheSeconds;
        oggdecTotal += oggdecSeconds;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cache_s"] = cacheTotal / n;
    state.counters["oggdec_s"] = oggdecTotal / n;
    state.counters["ratio"] = cacheTotal / oggdecTotal;
}
BENCHMARK(DecodeIntoCache)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void HelperDecodeOnly(benchmark::State& state)
{
    const std::string ogg = QFile::encodeName(tenMinutes()).toStdString();
    std::vector<float> chunk;
    int64_t frames = 0;
    for (auto _ : state) {
        auto stream =
            OggDecodeStream::open(OggDecoderProcess::program(), OggDecoderProcess::openSource(ogg),
                                  std::chrono::minutes(1));
        if (!stream) {
            state.SkipWithError("helper failed");
            return;
        }
        chunk.resize(static_cast<size_t>(OggDecoderProtocol::maxChunkFrames * stream->channels()));
        frames = 0;
        for (int64_t n; (n = stream->read(chunk.data())) > 0;)
            frames += n;
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(HelperDecodeOnly)->Iterations(3)->Unit(benchmark::kMillisecond);

void StbDecodeInProcess(benchmark::State& state)
{
    const QByteArray ogg = QFile::encodeName(tenMinutes());
    std::vector<float> chunk;
    int64_t frames = 0;
    for (auto _ : state) {
        int error = 0;
        stb_vorbis* vorbis = stb_vorbis_open_filename(ogg.constData(), &error, nullptr);
        const int channels = stb_vorbis_get_info(vorbis).channels;
        chunk.resize(static_cast<size_t>(OggDecoderProtocol::maxChunkFrames * channels));
        frames = 0;
        for (int n; (n = stb_vorbis_get_samples_float_interleaved(
                         vorbis, channels, chunk.data(), static_cast<int>(chunk.size()))) > 0;)
            frames += n;
        stb_vorbis_close(vorbis);
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(StbDecodeInProcess)->Iterations(3)->Unit(benchmark::kMillisecond);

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
    const std::string ogg = QFile::encodeName(tenMinutes()).toStdString();
    for (auto _ : state) {
        OggHeaderReader reader(OggDecoderProcess::program());
        if (!reader.read(ogg)) {
            state.SkipWithError("no header");
            return;
        }
    }
}
BENCHMARK(HeaderFreshHelper)->Name("Header/FreshHelper")->Unit(benchmark::kMicrosecond);

void HeaderStbInProcess(benchmark::State& state)
{
    const QByteArray ogg = QFile::encodeName(tenMinutes());
    for (auto _ : state) {
        int error = 0;
        stb_vorbis* vorbis = stb_vorbis_open_filename(ogg.constData(), &error, nullptr);
        benchmark::DoNotOptimize(stb_vorbis_get_info(vorbis).channels);
        benchmark::DoNotOptimize(stb_vorbis_stream_length_in_samples(vorbis));
        stb_vorbis_close(vorbis);
    }
}
BENCHMARK(HeaderStbInProcess)->Name("Header/StbInProcess")->Unit(benchmark::kMicrosecond);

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
                                  OggDecodeCache::cacheName(neighbour) + QStringLiteral(".caf");
    const QString neighbourPart = cache.directory() + QLatin1Char('/') +
                                  OggDecodeCache::cacheName(neighbour) +
                                  QStringLiteral("-part.caf");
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
