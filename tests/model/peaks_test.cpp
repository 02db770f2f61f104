#include "openandwait.h"
#include "peakloader.h"
#include "peaks.h"
#include "playermodel.h"

#include "modelprobe.h"
#include "modeltestsupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <stop_token>

namespace {

constexpr int buckets = 1600;

QString floatWav(const QString& name, int channels, int64_t frames, const SampleFunction& sample)
{
    const QString path = QDir(TestEnvironment::makeFolder(QStringLiteral("peaks-") + name))
                             .filePath(name + QStringLiteral(".wav"));
    ToneSpec spec;
    spec.channels = channels;
    spec.seconds = static_cast<double>(frames) / spec.sampleRate;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    EXPECT_TRUE(writeTone(path, spec, sample));
    return path;
}

// The peaks of path, read in one pass and in two halves, are those of the float read the
// loudness pass takes; the test files rise, and the rise shows.
void expectThePeaksOfTheFloatRead(const QString& path)
{
    for (const int parts : {1, 2}) {
        const QList<float> read = computePeaks(path, buckets, parts);
        const QList<float> decoded = computePeaksAndLoudness(path, buckets, parts).peaks;
        ASSERT_EQ(read.size(), buckets) << path.toStdString();
        EXPECT_EQ(read, decoded) << path.toStdString() << " in " << parts;
        EXPECT_LT(read[10], read[790]) << path.toStdString();
    }
}

TEST(ComputePeaks, SilenceGivesAllZeros)
{
    const QString path = floatWav("silence", 2, 44100, [](int64_t, int) { return 0.0; });
    const QList<float> peaks = computePeaks(path, buckets);
    ASSERT_EQ(peaks.size(), buckets);
    for (const float p : peaks)
        EXPECT_EQ(p, 0.0f);
}

TEST(ComputePeaks, BucketsThatReceiveNoFrameStayZero)
{
    // 1000 frames over 1600 buckets: frame j lands in bucket j * 1600 / 1000.
    const QString path = floatWav("short", 1, 1000, [](int64_t, int) { return 0.5; });
    const QList<float> peaks = computePeaks(path, buckets);
    ASSERT_EQ(peaks.size(), buckets);
    std::set<int> hit;
    for (int j = 0; j < 1000; ++j)
        hit.insert(j * 1600 / 1000);
    for (int b = 0; b < buckets; ++b)
        EXPECT_EQ(peaks[b], hit.contains(b) ? 1.0f : 0.0f) << b;
}

TEST(ComputePeaks, ChannelsAreCombinedByTheirLargestSample)
{
    // Left silent, right loud only in frames 16000 to 31999 of 64000.
    const QString path = floatWav("right", 2, 64000, [](int64_t frame, int channel) {
        return channel == 1 && frame >= 16000 && frame < 32000 ? -0.8 : 0.0;
    });
    const QList<float> peaks = computePeaks(path, buckets);
    ASSERT_EQ(peaks.size(), buckets);
    for (int b = 0; b < buckets; ++b)
        EXPECT_EQ(peaks[b], b >= 400 && b < 800 ? 1.0f : 0.0f) << b;
}

TEST(ComputePeaks, QuietPartsAreLiftedByThePowerPointEightFive)
{
    // First half full scale, second half a quarter of it, alternating in sign.
    const QString path = floatWav("quarter", 1, 1600 * 30, [](int64_t frame, int) {
        const double level = frame < 1600 * 15 ? 1.0 : 0.25;
        return frame % 2 ? level : -level;
    });
    const QList<float> peaks = computePeaks(path, buckets);
    ASSERT_EQ(peaks.size(), buckets);
    const float quarter = std::pow(0.25f, 0.85f);
    EXPECT_NEAR(quarter, 0.308, 0.001);
    for (int b = 0; b < buckets; ++b)
        EXPECT_EQ(peaks[b], b < 800 ? 1.0f : quarter) << b;
}

TEST(ComputePeaks, SamplesThatAreNotFiniteNumbersAreLeftOut)
{
    // Every 7th sample is not a number and every 11th an infinity of either sign, the odd ones
    // at the very end of the buffer too; the rest are 0.5, then -0.25.
    const QString path = floatWav("nan", 2, 1600 * 20, [](int64_t frame, int channel) {
        if ((frame + channel) % 7 == 0)
            return std::numeric_limits<double>::quiet_NaN();
        if ((frame + channel) % 11 == 0 || frame == 1600 * 20 - 1)
            return (frame % 2 ? 1 : -1) * std::numeric_limits<double>::infinity();
        return frame < 1600 * 10 ? 0.5 : -0.25;
    });
    const QList<float> peaks = computePeaks(path, buckets);
    ASSERT_EQ(peaks.size(), buckets);
    for (int b = 0; b < buckets; ++b)
        EXPECT_EQ(peaks[b], b < 800 ? 1.0f : std::pow(0.5f, 0.85f)) << b;
}

TEST(ComputePeaks, FileWithoutAnExactLengthIsMeasuredByItsEstimate)
{
    // An MP3 without its length header: only the reader's estimate tells how long it is.
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("peaks-nolength"));
    const QString wav = QDir(folder).filePath("half.wav");
    ToneSpec spec;
    spec.seconds = 4;
    ASSERT_TRUE(writeTone(wav, spec, [](int64_t frame, int) {
        return frame < 2 * 44100 ? 0.5 * std::sin(frame * 0.0627) : 0.0;
    }));
    const QString mp3 = QDir(folder).filePath("half.mp3");
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {"-write_xing", "0", "-b:a", "128k"}, mp3));

    const QList<float> peaks = computePeaks(mp3, buckets);
    ASSERT_EQ(peaks.size(), buckets);
    // Loud in the first half, silent (up to coding noise) in the second.
    EXPECT_GT(peaks[200], 0.8f);
    EXPECT_LT(peaks[1400], 0.05f);
}

// A float WAV whose fact chunk and data size say four seconds while the file, cut short, holds
// one: loud for its first half, silent after.
QString cutShort(const QString& name)
{
    const QString whole =
        floatWav(name + QStringLiteral("-whole"), 1, 4 * 44100,
                 [](int64_t f, int) { return f < 22050 ? 0.5 * std::sin(f * 0.0627) : 0.0; });
    QFile file(whole);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data") + 8;
    const QString cut = QFileInfo(whole).dir().filePath(name + QStringLiteral(".wav"));
    EXPECT_TRUE(TestEnvironment::writeFile(cut, bytes.left(data + 44100 * 4)));
    return cut;
}

TEST(ComputePeaks, AFileHoldingLessThanItsHeaderStatesIsBucketedByWhatItHolds)
{
    const QList<float> peaks = computePeaks(cutShort(QStringLiteral("cut-short")), buckets);
    ASSERT_EQ(peaks.size(), buckets);
    // Not squeezed into the first quarter: loud in the first half, silent in the second.
    EXPECT_GT(peaks[100], 0.8f);
    EXPECT_GT(peaks[700], 0.8f);
    EXPECT_LT(peaks[900], 0.05f);
    EXPECT_LT(peaks[1500], 0.05f);
}

// Two halves read at once give the values of one pass: the second reader's seek lands on the
// exact frame and its decoder has settled by then. A rising ramp under a tone makes every bucket
// depend on where its frames come from: a shift of k frames changes a value by about k / total.
TEST(ComputePeaks, TwoHalvesGiveTheValuesOfOnePass)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("peaks-halves"));
    const QString wav = QDir(folder).filePath("ramp.wav");
    ToneSpec spec;
    spec.seconds = 12;
    const auto total = static_cast<double>(spec.seconds * spec.sampleRate);
    ASSERT_TRUE(writeTone(wav, spec, [&](int64_t frame, int channel) {
        return (0.05 + 0.9 * static_cast<double>(frame) / total) * std::sin(frame * 0.25 + channel);
    }));
    const QString flac = QDir(folder).filePath("ramp.flac");
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {}, flac));
    const QString mp3 = QDir(folder).filePath("ramp.mp3");
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {"-b:a", "192k"}, mp3));
    const QString m4a = QDir(folder).filePath("ramp.m4a");
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {"-c:a", "aac", "-b:a", "192k"}, m4a));

    for (const QString& path : {wav, flac, mp3, m4a}) {
        const QList<float> one = computePeaks(path, buckets, 1);
        const QList<float> two = computePeaks(path, buckets, 2);
        ASSERT_EQ(one.size(), buckets) << path.toStdString();
        ASSERT_EQ(two.size(), buckets) << path.toStdString();
        for (int b = 0; b < buckets; ++b)
            ASSERT_NEAR(one[b], two[b], 1.0 / 32768) << path.toStdString() << " bucket " << b;
        // The ramp shows: the values rise across the file, the halves' seam included.
        EXPECT_LT(one[10], one[790]);
        EXPECT_LT(one[810], one[1590]);
    }
}

// A float WAV of the given length whose loudness rises across it, converted by ffmpeg with args;
// with spikes, full scale of either sign now and then, on a channel of its own.
QString risingTone(const QString& name, int channels, int64_t frames, int rate,
                   const QStringList& args, const QString& extension, bool spikes = false)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("peaks-") + name);
    const QString source = QDir(folder).filePath(QStringLiteral("source.wav"));
    ToneSpec spec;
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.seconds = static_cast<double>(frames) / rate;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const auto total = static_cast<double>(frames);
    EXPECT_TRUE(writeTone(source, spec, [&](int64_t frame, int channel) {
        const double level = 0.1 + 0.9 * static_cast<double>(frame) / total;
        if (spikes && frame % 9973 == channel)
            return frame % 2 ? 1.0 : -1.0;
        return level * std::sin(frame * 0.3 + channel);
    }));
    const QString path = QDir(folder).filePath(name + QStringLiteral(".") + extension);
    EXPECT_TRUE(TestEnvironment::ffmpeg(source, args, path));
    return path;
}

// A copy of path cut after keep bytes of its data chunk, whose header still states all of it.
QString cutAfter(const QString& path, qsizetype keep)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data") + 8;
    const QString cut =
        QFileInfo(path).dir().filePath(QStringLiteral("cut-") + QFileInfo(path).fileName());
    EXPECT_TRUE(TestEnvironment::writeFile(cut, bytes.left(data + keep)));
    return cut;
}

// PCM files are read as their packets hold the samples; the decoding read (which the loudness
// pass still takes, its meter wanting floats) gives the same values, in one pass and in two
// halves.
TEST(ComputePeaks, PcmReadUndecodedGivesTheValuesOfTheDecodingRead)
{
    struct Case {
        const char* codec;
        const char* extension;
        int channels;
    };
    const Case cases[] = {
        {"pcm_s16le", "wav", 2},  {"pcm_s24le", "wav", 6},  {"pcm_s32le", "wav", 1},
        {"pcm_f32le", "wav", 2},  {"pcm_f64le", "wav", 1},  {"pcm_u8", "wav", 2},
        {"pcm_s16be", "aiff", 1}, {"pcm_s24be", "aiff", 2}, {"pcm_f32be", "caf", 2},
        {"pcm_f64be", "caf", 6},  {"pcm_s32le", "w64", 2},
    };
    // An odd count of frames, enough for two halves.
    constexpr int64_t frames = 70001;
    QStringList paths;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("%1-%2").arg(c.codec).arg(c.channels);
        paths << risingTone(name, c.channels, frames, 44100, {"-c:a", QString::fromLatin1(c.codec)},
                            c.extension, true);
    }
    // A data chunk that states more than the file holds: cut at a frame, and inside one.
    const QString whole = paths.first();
    const QString s24 = risingTone("odd-cut", 2, frames, 44100, {"-c:a", "pcm_s24le"}, "wav", true);
    paths << cutAfter(whole, 4 * 30000) << cutAfter(s24, 6 * 30000 + 4);
    for (const QString& path : paths)
        expectThePeaksOfTheFloatRead(path);
}

// Without a loudness to measure, decoded frames are looked at where the decoder put them, in its
// own format, planar or interleaved; the float read the loudness pass takes gives the same
// values, in one pass and in two halves.
TEST(ComputePeaks, DecodedFramesAsTheyLieGiveTheValuesOfTheFloatRead)
{
    struct Case {
        QStringList args;
        const char* extension;
        int channels;
    };
    const Case cases[] = {
        {{"-c:a", "aac", "-b:a", "384k"}, "m4a", 6},         // float planes, 5.1
        {{"-b:a", "192k"}, "mp3", 2},                        // float planes
        {{"-c:a", "flac"}, "flac", 2},                       // 16-bit planes
        {{"-c:a", "flac", "-sample_fmt", "s32"}, "flac", 6}, // 32-bit planes
        {{"-c:a", "alac"}, "m4a", 2},                        // 16-bit planes
        {{"-c:a", "pcm_s16le"}, "mka", 2},                   // 16-bit, interleaved
        {{"-c:a", "pcm_f64le"}, "mka", 1},                   // doubles
        {{"-c:a", "pcm_u8"}, "mka", 6},                      // 8-bit, six interleaved
    };
    constexpr int64_t frames = 70001;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("decoded-%1-%2-%3")
                                 .arg(c.args.join(QString()).remove(QLatin1Char('-')))
                                 .arg(c.channels)
                                 .arg(c.extension);
        const QString path = risingTone(name, c.channels, frames, 44100, c.args, c.extension, true);
        expectThePeaksOfTheFloatRead(path);
    }
}

// What the partial deliveries of a progressive read show.
struct Partials {
    std::mutex lock;
    QList<QList<float>> known;

    PeakProgress recorder()
    {
        return [this](const QList<float>& peaks) {
            const std::lock_guard guard(lock);
            known.append(peaks);
        };
    }
};

// The stretches of known buckets in peaks, as [first, end) pairs.
QList<std::pair<int, int>> knownStretches(const QList<float>& peaks)
{
    QList<std::pair<int, int>> stretches;
    for (int b = 0; b < peaks.size(); ++b) {
        if (peaks[b] == unknownPeak)
            continue;
        if (!stretches.isEmpty() && stretches.last().second == b)
            stretches.last().second = b + 1;
        else
            stretches.append({b, b + 1});
    }
    return stretches;
}

// Every partial delivery: known buckets in a stretch from the start, or from the middle, or both
// (the halves read at once), that only grow; their values those of the whole file scaled by one
// factor (the loudest known so far is 1), which is above 1 while the loudest part is not known.
void expectGrowingPartials(const QList<QList<float>>& partials, const QList<float>& result)
{
    ASSERT_GE(partials.size(), 2);
    ASSERT_EQ(result.size(), buckets);
    QList<float> before(buckets, unknownPeak);
    bool rising = false;
    for (const QList<float>& partial : partials) {
        ASSERT_EQ(partial.size(), buckets);
        const QList<std::pair<int, int>> stretches = knownStretches(partial);
        ASSERT_FALSE(stretches.isEmpty());
        ASSERT_LE(stretches.size(), 2);
        for (const auto& [first, end] : stretches)
            EXPECT_TRUE(first == 0 || std::abs(first - buckets / 2) <= 1) << first;
        double factor = 0;
        float loudest = 0;
        for (int b = 0; b < buckets; ++b) {
            if (before[b] != unknownPeak) {
                ASSERT_NE(partial[b], unknownPeak) << "bucket " << b << " known, then not";
            }
            if (partial[b] == unknownPeak || result[b] == 0)
                continue;
            loudest = std::max(loudest, partial[b]);
            // Undo the lift: the raw values relate as the normalisations do.
            const double ratio = std::pow(partial[b], 1 / 0.85) / std::pow(result[b], 1 / 0.85);
            if (factor == 0)
                factor = ratio;
            ASSERT_NEAR(ratio, factor, 1e-4 * factor) << "bucket " << b;
        }
        EXPECT_EQ(loudest, 1.0f);
        EXPECT_GE(factor, 1.0);
        rising = rising || factor > 1.01;
        before = partial;
    }
    // The loudest part comes last: early deliveries are normalised by a quieter one.
    EXPECT_TRUE(rising);
}

TEST(ComputePeaksProgressively, KnownBucketsGrowUntilTheResultEqualsComputePeaks)
{
    // Thirty seconds at 8 kHz: a WAV, read as its packets hold it, and a FLAC, decoded.
    const QString wav = risingTone("progress", 1, 30 * 8000, 8000, {}, "wav");
    const QString flac = QFileInfo(wav).dir().filePath(QStringLiteral("progress.flac"));
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {}, flac));
    for (const QString& path : {wav, flac}) {
        SCOPED_TRACE(path.toStdString());
        Partials partials;
        const QList<float> result = computePeaksProgressively(path, buckets, partials.recorder(),
                                                              std::chrono::milliseconds(0));
        EXPECT_EQ(result, computePeaks(path, buckets));
        expectGrowingPartials(partials.known, result);
    }
}

// The way out of the application asks a read under way to stop: it ends at the next block,
// with no waveform and no loudness (which would otherwise be stored as the file's).
TEST(ComputePeaksProgressively, AStopEndsTheReadsWithNothing)
{
    const QString wav = risingTone("stopped", 1, 30 * 8000, 8000, {}, "wav");
    const QString flac = QFileInfo(wav).dir().filePath(QStringLiteral("stopped.flac"));
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {}, flac));
    for (const QString& path : {wav, flac}) {
        SCOPED_TRACE(path.toStdString());
        std::stop_source stop;
        int reports = 0;
        const PeakProgress stopAtFirst = [&](const QList<float>&) {
            ++reports;
            stop.request_stop();
        };
        const PeakPass pass = computePeaksAndLoudnessProgressively(
            path, buckets, stopAtFirst, std::chrono::milliseconds(0), stop.get_token());
        EXPECT_TRUE(pass.peaks.isEmpty());
        EXPECT_FALSE(pass.loudness);
        // Each of the two readers may have finished the block it was reading.
        EXPECT_LE(reports, 2);
        EXPECT_TRUE(computePeaksProgressively(path, buckets, stopAtFirst,
                                              std::chrono::milliseconds(0), stop.get_token())
                        .isEmpty());
    }
}

TEST(ComputePeaksProgressively, AShortFileArrivesWhole)
{
    const QString path = risingTone("progress-short", 2, 19 * 8000, 8000, {}, "wav");
    Partials partials;
    const QList<float> result =
        computePeaksProgressively(path, buckets, partials.recorder(), std::chrono::milliseconds(0));
    EXPECT_EQ(result, computePeaks(path, buckets));
    EXPECT_TRUE(partials.known.isEmpty());
}

TEST(ComputePeaks, UnreadableInputGivesNothing)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("peaks-bad"));
    const QString text = QDir(folder).filePath("text.wav");
    TestEnvironment::writeFile(text, "no audio here\n");
    const QString empty = QDir(folder).filePath("empty.flac");
    TestEnvironment::writeFile(empty, "");
    EXPECT_TRUE(computePeaks(text, buckets).isEmpty());
    EXPECT_TRUE(computePeaks(empty, buckets).isEmpty());
    EXPECT_TRUE(computePeaks(QDir(folder).filePath("missing.wav"), buckets).isEmpty());
    EXPECT_TRUE(computePeaks(QString(), buckets).isEmpty());
    const QString good = floatWav("good", 1, 4000, [](int64_t, int) { return 0.5; });
    EXPECT_TRUE(computePeaks(good, 0).isEmpty());
}

TEST(PeakLoader, DeliversOnlyTheLatestLoad)
{
    drainBackgroundWork();
    const QString quiet = floatWav("loader-quiet", 1, 4000, [](int64_t, int) { return 0.0; });
    const QString loud =
        floatWav("loader-loud", 1, 4000, [](int64_t f, int) { return f % 7 / 7.0; });
    PeakLoader loader;
    QSignalSpy loaded(&loader, &PeakLoader::loaded);
    {
        PoolGates gates;
        const int gate = gates.queue();
        loader.load(quiet);
        loader.load(loud);
        gates.open(gate);
    }
    drainBackgroundWork();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0][0].value<QList<float>>(), computePeaks(loud, PeakLoader::buckets));

    // Forgotten on the way: nothing arrives.
    {
        PoolGates gates;
        const int gate = gates.queue();
        loader.load(loud);
        loader.forget();
        gates.open(gate);
    }
    drainBackgroundWork();
    EXPECT_EQ(loaded.size(), 1);
}

TEST(PeakLoader, ALongFileArrivesInPartsBeforeTheWhole)
{
    drainBackgroundWork();
    const QString path = risingTone("loader-long", 1, 30 * 8000, 8000, {}, "wav");
    PeakLoader loader;
    loader.setReportInterval(std::chrono::milliseconds(0));
    QList<QList<float>> partials;
    QList<QList<float>> results;
    QObject::connect(&loader, &PeakLoader::progressed, [&](const QList<float>& known) {
        EXPECT_TRUE(results.isEmpty()) << "a partial delivery after the whole";
        partials.append(known);
    });
    QObject::connect(&loader, &PeakLoader::loaded,
                     [&](const QList<float>& peaks) { results.append(peaks); });
    loader.load(path);
    drainBackgroundWork();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.first(), computePeaks(path, PeakLoader::buckets));
    expectGrowingPartials(partials, results.first());
}

class ModelPeaksTest : public ::testing::Test {
protected:
    void SetUp() override { forgetSettings(); }
    void TearDown() override
    {
        model.reset();
        drainBackgroundWork();
    }
    std::unique_ptr<PlayerModel> model = std::make_unique<PlayerModel>();
};

TEST_F(ModelPeaksTest, ArriveForTheLoadedFile)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("model-peaks"));
    const QString path = makeTone(folder, QStringLiteral("tone.wav"), 2);
    openAndWait(*model, fileUrl(path));

    EXPECT_TRUE(model->peaks().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !model->peaks().isEmpty(); }));
    EXPECT_EQ(model->peaks(), computePeaks(path, buckets));
}

TEST_F(ModelPeaksTest, ALongFileShowsItsPeaksAsTheyAreRead)
{
    const QString path = risingTone("model-long", 2, 25 * 8000, 8000, {}, "wav");
    PlayerModelProbe::peakLoader(*model).setReportInterval(std::chrono::milliseconds(0));
    QList<QList<float>> published;
    QObject::connect(model.get(), &PlayerModel::peaksChanged,
                     [&](const QList<float>& peaks) { published.append(peaks); });
    openAndWait(*model, fileUrl(path));

    ASSERT_TRUE(model->error().isEmpty());
    drainBackgroundWork();
    const QList<float> expected = computePeaks(path, buckets);
    EXPECT_EQ(model->peaks(), expected);
    // The emptying by open, the partial ones, the whole.
    ASSERT_GE(published.size(), 3);
    EXPECT_TRUE(published.first().isEmpty());
    EXPECT_EQ(published.last(), expected);
    expectGrowingPartials(published.mid(1, published.size() - 2), expected);
}

TEST_F(ModelPeaksTest, OggVorbisFileIsMeasuredThroughItsDecodedCopy)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("model-peaks-ogg"));
    const QString wav = makeTone(folder, QStringLiteral("tone.wav"), 2);
    const QString ogg = QDir(folder).filePath(QStringLiteral("tone.OGA"));
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {"-c:a", "libvorbis", "-f", "ogg"}, ogg));
    openAndWait(*model, fileUrl(ogg));

    ASSERT_TRUE(model->error().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !model->peaks().isEmpty(); }));
    EXPECT_EQ(model->peaks().size(), buckets);
    EXPECT_EQ(*std::max_element(model->peaks().cbegin(), model->peaks().cend()), 1.0f);
}

TEST_F(ModelPeaksTest, ResultForAFileNoLongerLoadedIsDropped)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("model-peaks-stale"));
    const QString silent = floatWav("stale-silent", 2, 44100, [](int64_t, int) { return 0.0; });
    const QString tone = makeTone(folder, QStringLiteral("tone.wav"), 2);
    QSignalSpy spy(model.get(), &PlayerModel::peaksChanged);
    {
        // The first file's peaks are computed only once the second one has been opened.
        PoolGates gates;
        const int gate = gates.queue();
        openAndWait(*model, fileUrl(silent));
        openAndWait(*model, fileUrl(tone));
        gates.open(gate);
    }
    drainBackgroundWork();

    const QList<float> expected = computePeaks(tone, buckets);
    EXPECT_EQ(model->peaks(), expected);
    // Every publication was either the emptying by open or the loaded file's result.
    for (const auto& arguments : spy) {
        const auto peaks = arguments[0].value<QList<float>>();
        EXPECT_TRUE(peaks.isEmpty() || peaks == expected);
    }
}

TEST_F(ModelPeaksTest, FailedOpenDropsThePeaksOfTheFileItUnloaded)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("model-peaks-failed"));
    const QString path = makeTone(folder, QStringLiteral("unloaded.wav"), 2);
    QSignalSpy spy(model.get(), &PlayerModel::peaksChanged);
    {
        PoolGates gates;
        const int gate = gates.queue();
        // The peak job of the first file waits behind the gate until the second open failed.
        openAndWait(*model, fileUrl(path));

        openAndWait(*model, fileUrl(QDir(folder).filePath(QStringLiteral("missing.wav"))));

        ASSERT_FALSE(model->error().isEmpty());
        gates.open(gate);
    }
    drainBackgroundWork();
    EXPECT_TRUE(model->url().isEmpty());
    EXPECT_TRUE(model->peaks().isEmpty());
    for (const auto& arguments : spy)
        EXPECT_TRUE(arguments[0].value<QList<float>>().isEmpty());
}

// The model shows the header's duration until the player has decoded the real end, then the
// real one; the waveform covers the real audio.
TEST_F(ModelPeaksTest, AnOverstatedLengthGivesWayToTheRealOne)
{
    const QString path = cutShort(QStringLiteral("model-cut-short"));
    QSignalSpy durations(model.get(), &PlayerModel::durationChanged);
    openAndWait(*model, fileUrl(path));

    ASSERT_TRUE(model->error().isEmpty());
    EXPECT_DOUBLE_EQ(model->duration(), 4.0);
    ASSERT_TRUE(waitFor([&] { return model->duration() < 4; }));
    EXPECT_DOUBLE_EQ(model->duration(), 1.0);
    EXPECT_DOUBLE_EQ(durations.last()[0].toDouble(), 1.0);
    ASSERT_TRUE(waitFor([&] { return !model->peaks().isEmpty(); }));
    EXPECT_GT(model->peaks()[700], 0.8f);
    EXPECT_LT(model->peaks()[900], 0.05f);
}

TEST_F(ModelPeaksTest, UnreadableFileGivesNoPeaksWhilePlaybackGoesOn)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("model-peaks-gone"));
    const QString path = makeTone(folder, QStringLiteral("vanishing.wav"), 3);
    {
        PoolGates gates;
        const int gate = gates.queue();
        openAndWait(*model, fileUrl(path));

        // The player has the file open; the peak job, still queued, will find it gone.
        ASSERT_TRUE(QFile::remove(path));
        gates.open(gate);
    }
    drainBackgroundWork();
    EXPECT_TRUE(model->peaks().isEmpty());
    EXPECT_TRUE(model->isPlaying());
    EXPECT_TRUE(waitFor([&] { return model->current() > 0.1; }));
}

} // namespace
