#include "peaks.h"

#include "audiobuffer.h"
#include "audiofile.h"
#include "audiosource.h"
#include "loudnessmeter.h"
#include "pcmpackets.h"
#include "samplemagnitude.h"
#include "sonogrambuilder.h"
#include "sourcefile.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace {
constexpr int64_t bufferFrames = 65536;
constexpr float exponent = 0.85f;
// Decoded lengths differ from stated ones by a packet or two (MP3, AAC); a file that falls
// short by more than 1/64 of its stated length is read again.
constexpr int64_t shortfallTolerance = 64;
// Frames read before the second half's first, and dropped: a tenth of a second and more, which
// settles the loudness filter far below what a loudness tells.
constexpr int64_t settleFrames = 16384;
constexpr double minSplitSeconds = 20;
// A corrupt header may state any length; the bucket arithmetic must not overflow on it.
using Wide = __int128;

// The first frame of bucket b of n over total frames: the first f with f * n >= b * total.
int64_t firstFrameOf(int64_t b, int64_t n, int64_t total)
{
    return static_cast<int64_t>((Wide(b) * total + n - 1) / n);
}

// Scales values so that largest becomes 1, lifting quiet parts; values below 0 stay as they are.
void normalise(std::vector<float>& values, float largest)
{
    if (!(largest > 0))
        return;
    for (float& value : values) {
        if (value >= 0)
            value = std::pow(value / largest, exponent);
    }
}

// The frames of a decoding read, a buffer at a time, measured by the meter and transformed by
// the spectrogram builder when they are given.
class DecodedBlocks {
public:
    DecodedBlocks(AudioFile& file, LoudnessMeter* meter, SonogramBuilder* spectrum = nullptr)
        : m_file(file), m_buffer(file.fileFormat().channelCount, bufferFrames), m_meter(meter),
          m_spectrum(spectrum)
    {}

    int64_t next(int64_t maxFrames)
    {
        const ReadResult read = m_file.read(m_buffer, maxFrames);
        if (read.status != ReadStatus::Frames || m_buffer.frameLength() <= 0)
            return 0;
        if (m_meter)
            m_meter->add(m_buffer, 0, m_buffer.frameLength());
        if (m_spectrum)
            m_spectrum->add(m_buffer, m_buffer.frameLength());
        return m_buffer.frameLength();
    }

    float largestMagnitude(int64_t from, int64_t to, float peak) const
    {
        for (int c = 0; c < m_buffer.channelCount(); ++c)
            peak = SampleMagnitude::largest(m_buffer.channel(c) + from, to - from, peak);
        return peak;
    }

private:
    AudioFile& m_file;
    AudioBuffer m_buffer;
    LoudnessMeter* m_meter;
    SonogramBuilder* m_spectrum;
};

// The frames of a decoding read where the decoder put them, a decoded frame at a time: nothing
// copied or converted, for a pass that only looks at their magnitudes.
class UncopiedBlocks {
public:
    explicit UncopiedBlocks(AudioFile& file) : m_file(file) {}

    int64_t next(int64_t maxFrames)
    {
        const ReadResult read = m_file.readDecoded(maxFrames, m_frames);
        return read.status == ReadStatus::Frames ? m_frames.frames : 0;
    }

    float largestMagnitude(int64_t from, int64_t to, float peak) const
    {
        return m_frames.largestMagnitude(from, to, peak);
    }

private:
    AudioFile& m_file;
    DecodedFrames m_frames;
};

// What one reader has gathered: its buckets, from frames [from, reached). Locked while the
// reader adds a block, so that a report from another thread sees whole blocks.
struct Part {
    explicit Part(size_t buckets, int64_t from = 0)
        : peaks(buckets, 0.0f), from(from), reached(from)
    {}
    std::mutex lock;
    std::vector<float> peaks;
    int64_t from;
    int64_t reached;
};

// Hands the buckets the readers have finished to a PeakProgress, at most once an interval and
// only when more are known than at the last report, from whichever reader's thread finds a
// report due.
class Reporter {
public:
    Reporter(const PeakProgress& progress, std::chrono::milliseconds interval, int64_t total,
             std::vector<Part*> parts)
        : m_progress(progress), m_interval(interval.count()), m_total(total),
          m_parts(std::move(parts)), m_due(now() + m_interval)
    {}

    // Reports the spectrogram the builders know, too, when it knows more columns.
    void reportSpectrogram(const SpectrogramProgress* progress,
                           std::vector<const SonogramBuilder*> builders)
    {
        m_spectrogramProgress = progress;
        m_builders = std::move(builders);
    }

    // After each block a reader adds.
    void poll()
    {
        const int64_t time = now();
        if (time < m_due.load(std::memory_order_relaxed))
            return;
        const std::unique_lock guard(m_lock, std::try_to_lock);
        if (!guard.owns_lock() || time < m_due.load(std::memory_order_relaxed))
            return;
        m_due.store(time + m_interval, std::memory_order_relaxed);
        if (m_progress)
            report();
        if (m_spectrogramProgress && *m_spectrogramProgress)
            spectrogramReport();
    }

private:
    struct Stretch {
        int64_t from;
        int64_t reached;
    };

    static int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void report()
    {
        const auto n = static_cast<int64_t>(m_parts.front()->peaks.size());
        std::vector<float> values(static_cast<size_t>(n), 0.0f);
        std::vector<Stretch> stretches;
        for (Part* part : m_parts) {
            const std::lock_guard partGuard(part->lock);
            for (size_t b = 0; b < values.size(); ++b)
                values[b] = std::max(values[b], part->peaks[b]);
            stretches.push_back({part->from, part->reached});
        }
        // Read stretches that meet make one: a bucket across the seam is known once both are.
        std::sort(stretches.begin(), stretches.end(),
                  [](const Stretch& a, const Stretch& b) { return a.from < b.from; });
        std::vector<Stretch> read;
        for (const Stretch& s : stretches) {
            if (!read.empty() && s.from <= read.back().reached)
                read.back().reached = std::max(read.back().reached, s.reached);
            else
                read.push_back(s);
        }
        int64_t known = 0;
        float largest = 0;
        for (int64_t b = 0; b < n; ++b) {
            const int64_t first = firstFrameOf(b, n, m_total);
            const int64_t end = b + 1 < n ? firstFrameOf(b + 1, n, m_total) : m_total;
            const bool finished = std::any_of(read.cbegin(), read.cend(), [&](const Stretch& s) {
                return s.from <= first && end <= s.reached;
            });
            float& value = values[static_cast<size_t>(b)];
            if (finished) {
                ++known;
                largest = std::max(largest, value);
            } else {
                value = unknownPeak;
            }
        }
        if (known == m_known)
            return;
        m_known = known;
        normalise(values, largest);
        m_progress(QList<float>(values.cbegin(), values.cend()));
    }

    void spectrogramReport()
    {
        const Sonogram known = SonogramBuilder::combine(m_builders);
        const auto columns = static_cast<int>(known.known.count('\1'));
        if (columns == m_knownColumns)
            return;
        m_knownColumns = columns;
        (*m_spectrogramProgress)(known);
    }

    const PeakProgress& m_progress;
    const SpectrogramProgress* m_spectrogramProgress = nullptr;
    std::vector<const SonogramBuilder*> m_builders;
    int m_knownColumns = 0;
    const int64_t m_interval;
    const int64_t m_total;
    const std::vector<Part*> m_parts;
    std::mutex m_lock;
    std::atomic<int64_t> m_due;
    int64_t m_known = 0;
};

// Reads blocks on from frame `from`, where they stand, bucketing frames by a length of total,
// up to frame `to` exactly, or with `to` at total up to the end of the read that passes it
// (frames a file holds beyond its stated length go to the last bucket). Returns the frame the
// reads got to, short of `to` when the file holds less than it states. Blocks give up to a
// number of frames (next) and the largest magnitude among frames of the last (largestMagnitude).
// A stop asked for ends the reads early, at the next block.
template <typename Blocks>
int64_t gather(Blocks& blocks, int64_t from, int64_t to, int64_t total, Part& part,
               Reporter* reporter, const std::stop_token& stop)
{
    const auto n = static_cast<int64_t>(part.peaks.size());
    int64_t pos = from;
    while (pos < to && !stop.stop_requested()) {
        const int64_t wanted = to < total ? std::min(bufferFrames, to - pos) : bufferFrames;
        const int64_t len = blocks.next(wanted);
        if (len <= 0)
            break;
        {
            const std::lock_guard guard(part.lock);
            // Walk the block bucket by bucket: frame f belongs to bucket f * n / total (integer
            // division, at most n - 1), so bucket b ends before its successor's first frame.
            // The same result as dividing per frame, without a division per sample.
            int64_t j = 0;
            while (j < len) {
                const auto b =
                    static_cast<int64_t>(std::min<Wide>(Wide(pos + j) * n / total, n - 1));
                int64_t end = len;
                if (b < n - 1)
                    end = std::min(len, firstFrameOf(b + 1, n, total) - pos);
                float& peak = part.peaks[static_cast<size_t>(b)];
                peak = blocks.largestMagnitude(j, end, peak);
                j = end;
            }
            pos += len;
            part.reached = pos;
        }
        if (reporter)
            reporter->poll();
    }
    return pos;
}

// The file's frames from `from` on in a reader of its own: its samples as they lie for a PCM
// file (pcm), else decoded, by the reader given (opened ahead) or a new one. The decoding reader
// lands settleFrames early and reads up to `from`: those frames warm a meter's filter, and with
// or without one the read lands where the other pass's does (a container that places a seek
// only to the millisecond, Matroska, would otherwise give the two passes different samples).
// Returns the frame the reads got to, or -1 when the file could not be read there.
int64_t gatherFrom(const std::shared_ptr<const SourceFile>& source, std::unique_ptr<AudioFile> file,
                   bool pcm, int64_t from, int64_t total, Part& part, LoudnessMeter* meter,
                   SonogramBuilder* spectrum, Reporter* reporter, const std::stop_token& stop)
{
    if (pcm) {
        const std::unique_ptr<PcmPackets> packets = PcmPackets::open(source);
        if (!packets || !packets->seek(from))
            return -1;
        return gather(*packets, from, total, total, part, reporter, stop);
    }
    Result<std::unique_ptr<AudioFile>> opened =
        file ? Result<std::unique_ptr<AudioFile>>(std::move(file)) : AudioSource::openFile(source);
    if (!opened)
        return -1;
    const int64_t at = std::max<int64_t>(0, from - settleFrames);
    if (!(*opened)->seek(at) || (*opened)->position() != at)
        return -1;
    if (!meter && !spectrum) {
        UncopiedBlocks blocks(**opened);
        for (int64_t left = from - at; left > 0;) {
            const int64_t skipped = blocks.next(left);
            if (skipped <= 0)
                return -1;
            left -= skipped;
        }
        return gather(blocks, from, total, total, part, reporter, stop);
    }
    AudioBuffer skipped((*opened)->fileFormat().channelCount, settleFrames);
    for (int64_t left = from - at; left > 0;) {
        const ReadResult read = (*opened)->read(skipped, left);
        if (read.status != ReadStatus::Frames)
            return -1;
        if (meter)
            meter->settle(skipped, 0, skipped.frameLength());
        // The windows that reach back over the middle.
        if (spectrum)
            spectrum->add(skipped, skipped.frameLength());
        left -= read.frames;
    }
    DecodedBlocks blocks(**opened, meter, spectrum);
    return gather(blocks, from, total, total, part, reporter, stop);
}

// Two readers are worth their second open and seek only for files this long, and only when a
// second core is there to run one.
int partsFor(int64_t total, double sampleRate)
{
    if (QThread::idealThreadCount() < 2 || !(sampleRate > 0))
        return 1;
    return static_cast<double>(total) / sampleRate >= minSplitSeconds ? 2 : 1;
}

// What a progressive read reports to, and how often.
struct Progress {
    const PeakProgress& report;
    std::chrono::milliseconds interval;
    const SpectrogramProgress* spectrogram = nullptr;
};

// A reader of the file opened on a thread of its own, for a second half that may be read: opening
// takes long enough (the index of a long M4A, as long as seconds of audio take to decode) that
// the two readers had better open at once. Not valid when no second half will be read, nor for a
// file too small for its open to matter: most of those are never split, and a folder of short
// takes would pay an open per file for nothing.
std::future<Result<std::unique_ptr<AudioFile>>>
openAhead(const std::shared_ptr<const SourceFile>& source, int parts)
{
    constexpr int64_t openAheadBytes = 1 << 20;
    if (parts == 1 || (parts <= 0 && QThread::idealThreadCount() < 2) ||
        source->size() < openAheadBytes)
        return {};
    try {
        return std::async(std::launch::async, [source] { return AudioSource::openFile(source); });
    } catch (const std::system_error&) {
        return {};
    }
}

PeakPass peaksOf(const QString& path, int buckets, int parts, bool measure,
                 const Progress* progress, int spectrogramColumns, const std::stop_token& stop)
{
    // Opened once: every reader of the pass reads the same file, however its name changes.
    const std::shared_ptr<const SourceFile> source = SourceFile::open(path);
    if (!source)
        return {};
    // Waited for, if it is not taken, on the way out.
    std::future<Result<std::unique_ptr<AudioFile>>> ahead = openAhead(source, parts);
    auto opened = AudioSource::openFile(source);
    if (!opened)
        return {};
    const AudioFormat format = (*opened)->fileFormat();
    if (format.channelCount < 1)
        return {};
    // The samples of a PCM file as they lie, when the meter, which wants floats, is not fed.
    // A lossy file is no PCM: opening it again to find that out costs as much as opening it (a
    // long M4A's index).
    // The spectrogram wants floats too.
    const bool spectrum = spectrogramColumns > 0;
    const bool maybePcm = !measure && !spectrum && format.bitsPerSample > 0;
    std::unique_ptr<PcmPackets> pcm = maybePcm ? PcmPackets::open(source) : nullptr;
    if (pcm && pcm->channelCount() != format.channelCount)
        pcm.reset();
    const bool direct = pcm != nullptr;
    // The rate read, which is the file's but for the rates the reader halves.
    const int rate = (*opened)->readRate();
    std::optional<LoudnessMeter> firstHalf, secondHalf;
    if (measure)
        firstHalf.emplace(format.channelCount, rate);
    LoudnessMeter* firstMeter = firstHalf ? &*firstHalf : nullptr;
    // The meters that measured a part of what was read.
    std::vector<LoudnessMeter*> measured{firstMeter};

    int64_t total = (*opened)->length();
    if (total <= 0) {
        // A file that states no exact length (a raw stream) still gives an estimate in seconds.
        const double frames = (*opened)->statedDuration() * format.sampleRate;
        if (!std::isfinite(frames) || frames < 1 || frames >= 9.0e18)
            return {};
        total = static_cast<int64_t>(frames);
    }
    // Looking at PCM as it lies keeps pace with the reads: a second reader adds its open and
    // seek and gains nothing.
    if (parts <= 0)
        parts = direct ? 1 : partsFor(total, format.sampleRate);
    const auto n = static_cast<size_t>(buckets);
    Part first(n);
    const bool split = parts >= 2 && total >= 2 * settleFrames;
    const int64_t middle = split ? total / 2 : total;
    Part second(n, middle);
    if (measure && split)
        secondHalf.emplace(format.channelCount, rate, middle);
    LoudnessMeter* secondMeter = secondHalf ? &*secondHalf : nullptr;
    // A builder per half: the second one's windows are those that start in its settle frames
    // or later, which it reads (a window is at most settleFrames long).
    std::optional<SonogramPlan> plan;
    std::optional<SonogramBuilder> firstSpectrum, secondSpectrum;
    if (spectrum) {
        plan.emplace(total, rate, spectrogramColumns);
        const int64_t secondFirst =
            split ? plan->firstWindowFrom(middle - settleFrames) : plan->windowCount();
        firstSpectrum.emplace(*plan, 0, secondFirst, 0);
        if (split)
            secondSpectrum.emplace(*plan, secondFirst, plan->windowCount(), middle - settleFrames);
    }
    SonogramBuilder* secondBuilder = secondSpectrum ? &*secondSpectrum : nullptr;
    // Floats for the meter and the spectrogram; without them, the decoder's frames are looked at
    // where they lie.
    std::optional<DecodedBlocks> decoded;
    std::optional<UncopiedBlocks> uncopied;
    if (measure || spectrum)
        decoded.emplace(**opened, firstMeter, firstSpectrum ? &*firstSpectrum : nullptr);
    else if (!direct)
        uncopied.emplace(**opened);
    auto gatherHere = [&](int64_t from, int64_t to, Part& part, Reporter* reporter) {
        if (direct)
            return gather(*pcm, from, to, total, part, reporter, stop);
        if (uncopied)
            return gather(*uncopied, from, to, total, part, reporter, stop);
        return gather(*decoded, from, to, total, part, reporter, stop);
    };

    // Short files arrive whole before a report would be due.
    std::optional<Reporter> reporter;
    if (progress && (progress->report || (progress->spectrogram && *progress->spectrogram)) &&
        static_cast<double>(total) >= minSplitSeconds * format.sampleRate) {
        reporter.emplace(progress->report, progress->interval, total,
                         std::vector<Part*>{&first, &second});
        if (firstSpectrum) {
            std::vector<const SonogramBuilder*> builders{&*firstSpectrum};
            if (secondBuilder)
                builders.push_back(secondBuilder);
            reporter->reportSpectrogram(progress->spectrogram, std::move(builders));
        }
    }
    Reporter* reports = reporter ? &*reporter : nullptr;
    int64_t read = 0;
    if (split) {
        int64_t secondRead = -1;
        {
            // Started from this thread, it runs at its priority (a background job's).
            std::jthread other([&] {
                try {
                    std::unique_ptr<AudioFile> file;
                    if (ahead.valid()) {
                        Result<std::unique_ptr<AudioFile>> openedAhead = ahead.get();
                        if (openedAhead)
                            file = openedAhead.take();
                    }
                    secondRead = gatherFrom(source, std::move(file), direct, middle, total, second,
                                            secondMeter, secondBuilder, reports, stop);
                } catch (const std::exception&) {
                    secondRead = -1;
                }
            });
            read = gatherHere(0, middle, first, reports);
        }
        if (read == middle && secondRead >= 0) {
            read = secondRead;
            for (size_t b = 0; b < n; ++b)
                first.peaks[b] = std::max(first.peaks[b], second.peaks[b]);
            measured.push_back(secondMeter);
        } else if (read == middle) {
            // The second reader failed where the first one did not: read on here.
            if (secondBuilder) {
                secondBuilder->abandon();
                firstSpectrum->extend();
            }
            read = gatherHere(middle, total, first, reports);
        }
    } else {
        read = gatherHere(0, total, first, reports);
    }
    Sonogram spectrogram;
    if (firstSpectrum && read > 0) {
        firstSpectrum->finish();
        std::vector<const SonogramBuilder*> builders{&*firstSpectrum};
        if (secondBuilder) {
            secondBuilder->finish();
            builders.push_back(secondBuilder);
        }
        spectrogram = SonogramBuilder::combine(builders);
    }
    // Stopped: what was read is not the file's.
    if (stop.stop_requested())
        return {};
    std::vector<float>& peaks = first.peaks;
    std::optional<Loudness> loudness;
    if (measure && read > 0)
        loudness = LoudnessMeter::combine(measured);
    // A header that overstates the length (a cut recording, a damaged or hostile header) would
    // squeeze the whole waveform into its first part: bucket again by what the file holds.
    if (read > 0 && read < total - total / shortfallTolerance) {
        Part again(n);
        if (direct) {
            pcm = PcmPackets::open(source);
            if (!pcm)
                return {};
            gather(*pcm, 0, read, read, again, nullptr, stop);
        } else {
            decoded.reset();
            uncopied.reset();
            opened = AudioSource::openFile(source);
            if (!opened)
                return {};
            // The loudness stands: it measured every frame there is.
            if (spectrum) {
                const SonogramPlan held(read, rate, spectrogramColumns);
                SonogramBuilder builder(held, 0, held.windowCount(), 0);
                DecodedBlocks blocks(**opened, nullptr, &builder);
                gather(blocks, 0, read, read, again, nullptr, stop);
                builder.finish();
                spectrogram = SonogramBuilder::combine({&builder});
            } else {
                UncopiedBlocks blocks(**opened);
                gather(blocks, 0, read, read, again, nullptr, stop);
            }
        }
        if (stop.stop_requested())
            return {};
        peaks = std::move(again.peaks);
    }

    normalise(peaks, *std::max_element(peaks.cbegin(), peaks.cend()));
    return {QList<float>(peaks.cbegin(), peaks.cend()), loudness, std::move(spectrogram)};
}

} // namespace

QList<float> computePeaks(const QString& path, int buckets)
{
    return computePeaks(path, buckets, 0);
}

namespace {

// peaksOf for the entry points: nothing for no buckets, and a file that asks for more than
// there is gives no waveform and costs nothing else.
PeakPass guardedPeaksOf(const QString& path, int buckets, int parts, bool measure,
                        const Progress* progress, const std::stop_token& stop = {},
                        int spectrogramColumns = 0)
{
    if (buckets < 1 || stop.stop_requested())
        return {};
    try {
        return peaksOf(path, buckets, parts, measure, progress, spectrogramColumns, stop);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

QList<float> computePeaks(const QString& path, int buckets, int parts)
{
    return guardedPeaksOf(path, buckets, parts, false, nullptr).peaks;
}

QList<float> computePeaksProgressively(const QString& path, int buckets,
                                       const PeakProgress& progress,
                                       std::chrono::milliseconds interval, std::stop_token stop)
{
    const Progress reporting{progress, interval};
    return guardedPeaksOf(path, buckets, 0, false, &reporting, stop).peaks;
}

PeakPass computePeaksAndLoudness(const QString& path, int buckets, int parts, std::stop_token stop)
{
    return guardedPeaksOf(path, buckets, parts, true, nullptr, stop);
}

PeakPass computePeaksAndLoudnessProgressively(const QString& path, int buckets,
                                              const PeakProgress& progress,
                                              std::chrono::milliseconds interval,
                                              std::stop_token stop)
{
    const Progress reporting{progress, interval};
    return guardedPeaksOf(path, buckets, 0, true, &reporting, stop);
}

PeakPass computePass(const QString& path, const PassRequest& request)
{
    const Progress reporting{request.peakProgress, request.interval, &request.spectrogramProgress};
    return guardedPeaksOf(path, request.buckets, request.parts, request.measureLoudness, &reporting,
                          request.stop, std::max(request.spectrogramColumns, 0));
}
