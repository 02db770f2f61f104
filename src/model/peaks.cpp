#include "peaks.h"

#include "audiobuffer.h"
#include "audiofile.h"
#include "audiosource.h"
#include "largestmagnitude.h"
#include "loudnessmeter.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {
constexpr int64_t bufferFrames = 65536;
constexpr float exponent = 0.85f;
// Decoded lengths differ from stated ones by a packet or two (MP3, AAC); a file that falls
// short by more than 1/64 of its stated length is read again.
constexpr int64_t shortfallTolerance = 64;
// Frames read before the second half's first, and dropped: far more than any codec's state
// reaches back (an MP3 frame is 1152, an AAC frame 1024).
constexpr int64_t settleFrames = 16384;
constexpr double minSplitSeconds = 20;
// A corrupt header may state any length; the bucket arithmetic must not overflow on it.
using Wide = __int128;

// Reads file on from frame `from`, where it stands, bucketing frames by a length of total, up
// to frame `to` exactly, or with `to` at total up to the end of the read that passes it (frames a
// file holds beyond its stated length go to the last bucket). Returns the frame the reads got
// to, short of `to` when the file holds less than it states. A meter, when given, measures every
// frame read.
int64_t gather(AudioFile& file, int64_t from, int64_t to, int64_t total, std::vector<float>& peaks,
               LoudnessMeter* meter)
{
    const int channels = file.fileFormat().channelCount;
    const auto n = static_cast<int64_t>(peaks.size());
    AudioBuffer buffer(channels, bufferFrames);
    int64_t pos = from;
    while (pos < to) {
        const int64_t wanted = to < total ? std::min(bufferFrames, to - pos) : bufferFrames;
        const ReadResult read = file.read(buffer, wanted);
        if (read.status != ReadStatus::Frames)
            break;
        const int64_t len = buffer.frameLength();
        if (len <= 0)
            break;
        if (meter)
            meter->add(buffer, 0, len);
        // Walk the buffer bucket by bucket: frame f belongs to bucket f * n / total (integer
        // division, at most n - 1), so bucket b ends before the first f with f * n >= (b + 1)
        // * total. The same result as dividing per frame, without a division per sample.
        int64_t j = 0;
        while (j < len) {
            const auto b = static_cast<int64_t>(std::min<Wide>(Wide(pos + j) * n / total, n - 1));
            int64_t end = len;
            if (b < n - 1) {
                const Wide nextFirst = (Wide(b + 1) * total + n - 1) / n;
                end = static_cast<int64_t>(std::min<Wide>(len, nextFirst - pos));
            }
            float peak = peaks[static_cast<size_t>(b)];
            for (int c = 0; c < channels; ++c)
                peak = largestMagnitude(buffer.channel(c) + j, end - j, peak);
            peaks[static_cast<size_t>(b)] = peak;
            j = end;
        }
        pos += len;
    }
    return pos;
}

// The second half of the file on a thread of its own, from a reader of its own that seeks to
// it: frames [from, total). The reader lands settleFrames early and reads up to `from`: a codec
// whose frames depend on the ones before (MP3 gives silence for a frame after a seek) gives the
// samples a read from the start gives only after a while. Returns the frame the reads got to,
// or -1 when the file could not be read there.
int64_t gatherFrom(const QString& path, int64_t from, int64_t total, std::vector<float>& peaks,
                   LoudnessMeter* meter)
{
    auto opened = AudioSource::openFile(path);
    if (!opened)
        return -1;
    const int64_t at = std::max<int64_t>(0, from - settleFrames);
    if (!(*opened)->seek(at) || (*opened)->position() != at)
        return -1;
    AudioBuffer skipped((*opened)->fileFormat().channelCount, settleFrames);
    for (int64_t left = from - at; left > 0;) {
        const ReadResult read = (*opened)->read(skipped, left);
        if (read.status != ReadStatus::Frames)
            return -1;
        if (meter)
            meter->settle(skipped, 0, skipped.frameLength());
        left -= read.frames;
    }
    return gather(**opened, from, total, total, peaks, meter);
}

// Two readers are worth their second open and seek only for files this long, and only when a
// second core is there to run one.
int partsFor(int64_t total, double sampleRate)
{
    if (QThread::idealThreadCount() < 2 || !(sampleRate > 0))
        return 1;
    return static_cast<double>(total) / sampleRate >= minSplitSeconds ? 2 : 1;
}

PeakPass peaksOf(const QString& path, int buckets, int parts, bool measure)
{
    auto opened = AudioSource::openFile(path);
    if (!opened)
        return {};
    const AudioFormat format = (*opened)->fileFormat();
    if (format.channelCount < 1)
        return {};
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
    if (parts <= 0)
        parts = partsFor(total, format.sampleRate);
    std::vector<float> peaks(static_cast<size_t>(buckets), 0.0f);
    int64_t read = 0;
    if (parts >= 2 && total >= 2 * settleFrames) {
        const int64_t middle = total / 2;
        if (measure)
            secondHalf.emplace(format.channelCount, rate, middle);
        LoudnessMeter* secondMeter = secondHalf ? &*secondHalf : nullptr;
        std::vector<float> secondPeaks(peaks.size(), 0.0f);
        int64_t secondRead = -1;
        {
            // Started from this thread, it runs at its priority (a background job's).
            std::jthread other([&] {
                try {
                    secondRead = gatherFrom(path, middle, total, secondPeaks, secondMeter);
                } catch (const std::exception&) {
                    secondRead = -1;
                }
            });
            read = gather(**opened, 0, middle, total, peaks, firstMeter);
        }
        if (read == middle && secondRead >= 0) {
            read = secondRead;
            for (size_t b = 0; b < peaks.size(); ++b)
                peaks[b] = std::max(peaks[b], secondPeaks[b]);
            measured.push_back(secondMeter);
        } else if (read == middle) {
            // The second reader failed where the first one did not: read on here.
            read = gather(**opened, middle, total, total, peaks, firstMeter);
        }
    } else {
        read = gather(**opened, 0, total, total, peaks, firstMeter);
    }
    std::optional<Loudness> loudness;
    if (measure && read > 0)
        loudness = LoudnessMeter::combine(measured);
    // A header that overstates the length (a cut recording, a damaged or hostile header) would
    // squeeze the whole waveform into its first part: bucket again by what the file holds.
    if (read > 0 && read < total - total / shortfallTolerance) {
        opened = AudioSource::openFile(path);
        if (!opened)
            return {};
        std::fill(peaks.begin(), peaks.end(), 0.0f);
        // The loudness stands: it measured every frame there is.
        gather(**opened, 0, read, read, peaks, nullptr);
    }

    const float largest = *std::max_element(peaks.cbegin(), peaks.cend());
    if (largest > 0) {
        for (float& value : peaks)
            value = std::pow(value / largest, exponent);
    }
    return {QList<float>(peaks.cbegin(), peaks.cend()), loudness};
}

} // namespace

QList<float> computePeaks(const QString& path, int buckets)
{
    return computePeaks(path, buckets, 0);
}

QList<float> computePeaks(const QString& path, int buckets, int parts)
{
    if (buckets < 1)
        return {};
    try {
        return peaksOf(path, buckets, parts, false).peaks;
    } catch (const std::exception&) {
        // A file that asks for more than there is gives no waveform, and costs nothing else.
        return {};
    }
}

PeakPass computePeaksAndLoudness(const QString& path, int buckets, int parts)
{
    if (buckets < 1)
        return {};
    try {
        return peaksOf(path, buckets, parts, true);
    } catch (const std::exception&) {
        return {};
    }
}
