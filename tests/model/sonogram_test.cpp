/*
 * Writes sound files whose spectrum is known beforehand, runs them through computePass and checks
 * where the loud cells land on a logarithmic axis that starts at 20 Hz. The signals come from
 * floatWav as functions of frame and channel; spectrogramOf keeps only the spectrogram of a pass,
 * and the row helpers turn its cells into rows and decibels to compare. Several tests repeat the
 * work with one and two parts, since the split must not change the picture. The last test asks
 * SonogramPlan alone, without a file, where its windows lie.
 */
#include "peaks.h"
#include "sonogram.h"
#include "sonogramplan.h"

#include "modeltestsupport.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

constexpr int rate = 44100;

// Float samples reach the file without being cut to whole numbers, so the tests below can also
// store NaN and infinity. A failed write is only recorded and the path is still returned, because
// gtest's ASSERT macros need a function that returns void.
QString floatWav(const QString& name, int channels, int64_t frames, const SampleFunction& sample,
                 int sampleRate = rate)
{
    const QString path = QDir(TestEnvironment::makeFolder(QStringLiteral("spectrogram-") + name))
                             .filePath(name + QStringLiteral(".wav"));
    ToneSpec spec;
    spec.sampleRate = sampleRate;
    spec.channels = channels;
    // The length is handed over in seconds, not frames: 6 * 44100 frames at 44100 become 6.0.
    spec.seconds = static_cast<double>(frames) / sampleRate;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    EXPECT_TRUE(writeTone(path, spec, sample));
    return path;
}

Sonogram spectrogramOf(const QString& path, int columns, int parts)
{
    PassRequest request;
    // The caller drops the peaks, so one bucket is enough.
    request.buckets = 1;
    request.spectrogramColumns = columns;
    request.parts = parts;
    return computePass(path, request).spectrogram;
}

// The row holding the loudest cell of column c.
int loudestRow(const Sonogram& s, int c)
{
    // Only a strictly louder cell replaces the best, so equal cells give the lowest row and a
    // silent column gives row 0.
    int best = 0;
    for (int r = 1; r < Sonogram::rows; ++r) {
        if (s.level(c, r) > s.level(c, best))
            best = r;
    }
    return best;
}

// The row whose band holds frequency.
double rowOf(const Sonogram& s, double frequency)
{
    // Not rounded to a whole row, so comparisons with loudestRow need a tolerance. With the top at
    // 20000, 1000 Hz lies at log(50) / log(1000), about 0.57 of the rows.
    return s.fractionOf(frequency) * Sonogram::rows;
}

// The mean of each row's level over the columns, in decibels under the loudest cell.
std::vector<double> rowMeans(const Sonogram& s)
{
    std::vector<double> means(Sonogram::rows, 0.0);
    for (int r = 0; r < Sonogram::rows; ++r) {
        for (int c = 0; c < s.columns; ++c)
            means[size_t(r)] += s.level(c, r);
        // The result counts up from the floor: a mean level of 255 becomes Sonogram::range and 0
        // stays 0, so louder rows have larger values. Callers check the column count first, as
        // zero columns would divide by zero.
        means[size_t(r)] = means[size_t(r)] / s.columns / 255 * Sonogram::range;
    }
    return means;
}

// Rows that lie wholly inside the band, lowest first; one that straddles either edge is left out.
// A narrow band can give none, so callers check the size before they loop.
std::vector<int> rowsBetween(const Sonogram& s, double low, double high)
{
    std::vector<int> rows;
    for (int r = 0; r < Sonogram::rows; ++r) {
        const double bottom = s.frequencyAt(double(r) / Sonogram::rows);
        const double top = s.frequencyAt(double(r + 1) / Sonogram::rows);
        if (bottom >= low && top <= high)
            rows.push_back(r);
    }
    return rows;
}

QString whiteNoise(const QString& name, double seconds, int sampleRate = rate)
{
    // A fixed seed repeats the same noise on each run. The lambda owns a copy of the generator and
    // must be mutable, as every draw moves it on.
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    // Drawn in frame order: the writer asks for frames one after another.
    return floatWav(
        name, 1, static_cast<int64_t>(seconds * sampleRate),
        [generator, uniform](int64_t, int) mutable { return uniform(generator); }, sampleRate);
}

} // namespace

TEST(Sonogram, AToneThatStepsFromOneToFourKilohertzStepsUpByTheirShareOfTheAxis)
{
    const QString path = floatWav("step", 2, 6 * rate, [](int64_t frame, int) {
        // Both tones have completed whole cycles at three seconds (3000 and 12000), so the wave
        // has no jump there that would spread over the spectrum.
        const double f = frame < 3 * rate ? 1000 : 4000;
        return 0.5 * std::sin(2 * std::numbers::pi * f * double(frame) / rate);
    });
    for (const int parts : {1, 2}) {
        const Sonogram s = spectrogramOf(path, 1024, parts);
        ASSERT_EQ(s.columns, 1024) << parts;
        ASSERT_TRUE(s.isComplete());
        EXPECT_DOUBLE_EQ(s.topFrequency, 20000);
        // Away from the step, where a window holds one tone only.
        double low = 0, high = 0;
        // The step falls at column 512 of 1024. This range and the next both stay 62 columns clear
        // of it, about 16000 frames, and hold 400 columns each, hence the division by 400.
        for (int c = 50; c < 450; ++c) {
            ASSERT_NEAR(loudestRow(s, c), rowOf(s, 1000), 2) << "column " << c;
            low += loudestRow(s, c) / 400.0;
        }
        for (int c = 574; c < 974; ++c) {
            ASSERT_NEAR(loudestRow(s, c), rowOf(s, 4000), 2) << "column " << c;
            high += loudestRow(s, c) / 400.0;
        }
        // Distance on a logarithmic axis depends on the ratio alone: log(4) / log(1000) is about
        // 0.2, so the step climbs a fifth of the rows.
        const double expected = std::log(4) / std::log(20000.0 / 20) * Sonogram::rows;
        EXPECT_NEAR(high - low, expected, 2) << parts;
        // The tone is the loudest there is, far above the rest of its column.
        EXPECT_EQ(s.level(200, loudestRow(s, 200)), 255);
        EXPECT_LT(s.level(200, int(rowOf(s, 200))), 60);
    }
}

TEST(Sonogram, WhiteNoiseIsLevelAcrossTheAxis)
{
    // Higher rows span more hertz. If a row summed its bins, white noise would rise by about 3 dB
    // an octave, so a level picture shows that width does not count.
    const Sonogram s = spectrogramOf(whiteNoise("white", 20), 32, 0);
    ASSERT_EQ(s.columns, 32);
    const std::vector<double> means = rowMeans(s);
    const double middle = means[size_t(Sonogram::rows / 2)];
    // The lowest rows lie between two bins; a window's own leakage near 0 Hz lifts none.
    for (int r = 8; r < Sonogram::rows; ++r)
        EXPECT_NEAR(means[size_t(r)], middle, 1.5) << "row " << r;
}

TEST(Sonogram, AFileLowPassedAtSixteenKilohertzShowsTheCut)
{
    // White noise through a steep filter, as an encoder's low-pass leaves it.
    const QString noise = whiteNoise("cut-source", 10);
    const QString path = QDir(QFileInfo(noise).absolutePath()).filePath("cut.flac");
    ASSERT_TRUE(TestEnvironment::ffmpeg(
        noise, {"-af", "firequalizer=gain='if(lt(f,16000),0,-200)':delay=0.05", "-c:a", "flac"},
        path));
    const Sonogram s = spectrogramOf(path, 64, 0);
    ASSERT_EQ(s.columns, 64);
    ASSERT_DOUBLE_EQ(s.topFrequency, 20000);
    const std::vector<double> means = rowMeans(s);
    const std::vector<int> below = rowsBetween(s, 2000, 15000);
    // The gap from 15000 to 16500 leaves out the slope of the filter, where rows are neither
    // passed nor cut.
    const std::vector<int> above = rowsBetween(s, 16500, 20000);
    ASSERT_FALSE(below.empty());
    // Without enough rows above the cut, the last loop would pass having checked little or
    // nothing.
    ASSERT_GE(above.size(), 5u);
    // Starts at the highest mean there can be, so the first row below the cut replaces it or
    // equals it.
    double quietestBelow = Sonogram::range;
    for (const int r : below)
        quietestBelow = std::min(quietestBelow, means[size_t(r)]);
    for (const int r : above)
        EXPECT_LT(means[size_t(r)], quietestBelow - 40) << "row " << r;
}

TEST(Sonogram, TheTopIsTheNyquistFrequencyBelowTwentyKilohertz)
{
    // Half of 16000 is 8000, under the 20000 limit that the 44100 files reach, so here the sample
    // rate sets the top.
    const Sonogram s = spectrogramOf(whiteNoise("nyquist", 3, 16000), 256, 0);
    EXPECT_DOUBLE_EQ(s.topFrequency, 8000);
    EXPECT_DOUBLE_EQ(s.frequencyAt(0), 20);
    EXPECT_DOUBLE_EQ(s.frequencyAt(1), 8000);
}

TEST(Sonogram, TwoHalvesReadAtOnceGiveWhatOnePassGives)
{
    // The pitch moves all the time, so a window put in the wrong column would show. As f itself
    // grows with time, the heard pitch climbs by 60 Hz a second: from 200 to 2000 in the first
    // channel, 500 higher in the second.
    const QString path = floatWav("halves", 2, 30 * rate, [](int64_t frame, int channel) {
        const double f = 200 + 30 * double(frame) / rate + 500 * channel;
        return 0.3 * std::sin(2 * std::numbers::pi * f * double(frame) / rate);
    });
    const Sonogram one = spectrogramOf(path, 1536, 1);
    const Sonogram two = spectrogramOf(path, 1536, 2);
    ASSERT_TRUE(one.isComplete());
    ASSERT_TRUE(two.isComplete());
    int largest = 0;
    // Levels are bytes from 0 to 255 held as char, which may be signed. Without the cast, 127 and
    // 128 could seem 255 apart instead of 1.
    for (qsizetype i = 0; i < one.levels.size(); ++i)
        largest =
            std::max(largest, std::abs(int(uchar(one.levels[i])) - int(uchar(two.levels[i]))));
    // Sums of the same windows, added in another order.
    EXPECT_LE(largest, 1);
}

TEST(Sonogram, ComesFromTheReadThatMakesThePeaksAndTheLoudness)
{
    const QString path = floatWav("together", 2, 25 * rate, [](int64_t frame, int channel) {
        return (channel + 1) * 0.2 * std::sin(double(frame) * (0.01 + 1e-7 * double(frame)));
    });
    for (const int parts : {1, 2}) {
        // The bucket count keeps its default here, so the exact match with the 1600 buckets asked
        // for below also ties that default to 1600.
        PassRequest request;
        request.measureLoudness = true;
        request.spectrogramColumns = 512;
        request.parts = parts;
        const PeakPass pass = computePass(path, request);
        const PeakPass alone = computePeaksAndLoudness(path, 1600, parts);
        EXPECT_EQ(pass.peaks, alone.peaks) << parts;
        // Both must be present before the next line dereferences them.
        ASSERT_TRUE(pass.loudness && alone.loudness);
        EXPECT_DOUBLE_EQ(pass.loudness->integrated, alone.loudness->integrated) << parts;
        EXPECT_TRUE(pass.spectrogram.isComplete()) << parts;
        EXPECT_EQ(computePeaks(path, 1600, parts), pass.peaks) << parts;
    }
}

TEST(Sonogram, ALongFileShowsAsItIsRead)
{
    const QString path = floatWav("progress", 1, 40 * rate, [](int64_t frame, int) {
        return 0.4 * std::sin(double(frame) * 0.05);
    });
    std::mutex lock;
    std::vector<Sonogram> partials;
    PassRequest request;
    request.buckets = 1;
    request.spectrogramColumns = 1024;
    // So short an interval lets reports come while the file is still being read; with none, the
    // check for partials below fails.
    request.interval = std::chrono::milliseconds(1);
    request.spectrogramProgress = [&](const Sonogram& known) {
        const std::lock_guard guard(lock);
        partials.push_back(known);
    };
    const Sonogram whole = computePass(path, request).spectrogram;
    ASSERT_TRUE(whole.isComplete());
    ASSERT_FALSE(partials.empty());
    qsizetype before = 0;
    for (const Sonogram& partial : partials) {
        EXPECT_EQ(partial.columns, whole.columns);
        // A partial is never the finished picture; that comes only as the return value.
        EXPECT_FALSE(partial.isComplete());
        const qsizetype known = partial.known.count('\1');
        // Each report must add at least one column, and the first must already have one.
        EXPECT_GT(known, before);
        before = known;
        // A known column holds what the whole one does, normalised by the loudest known so far.
        int loudest = 0;
        for (int c = 0; c < partial.columns; ++c) {
            if (partial.isKnown(c)) {
                // Levels can differ from the finished ones, because a louder column read later
                // lowers the rest. The row of a column's loudest cell does not move, so rows are
                // compared instead.
                loudest = std::max<int>(loudest, partial.level(c, loudestRow(partial, c)));
                ASSERT_EQ(loudestRow(partial, c), loudestRow(whole, c)) << c;
            }
        }
        EXPECT_EQ(loudest, 255);
    }
}

TEST(Sonogram, FilesWithNothingToShowGiveAnEmptyOneAndNoCrash)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int64_t frames;
        SampleFunction sample;
    };
    const Case cases[] = {
        {"nothing", 0, [](int64_t, int) { return 0.0; }},
        {"one", 1, [](int64_t, int) { return 0.9; }},
        {"silence", rate, [](int64_t, int) { return 0.0; }},
        {"nan", rate, [nan](int64_t, int) { return nan; }},
        {"inf", rate, [inf](int64_t frame, int) { return frame % 2 ? inf : -inf; }},
    };
    for (const Case& c : cases) {
        const QString path = floatWav(QString::fromLatin1(c.name), 2, c.frames, c.sample);
        for (const int parts : {1, 2}) {
            const Sonogram s = spectrogramOf(path, 1024, parts);
            // No columns, or every cell at the floor.
            EXPECT_TRUE(s.isEmpty() || s.levels.count('\0') == s.levels.size()) << c.name;
            // Silence is a result too: if there are columns, all of them must be marked known.
            EXPECT_TRUE(s.isEmpty() || s.isComplete()) << c.name;
        }
    }
    // Not audio at all.
    const QString text = QDir(TestEnvironment::makeFolder("spectrogram-text")).filePath("a.wav");
    ASSERT_TRUE(TestEnvironment::writeFile(text, "not a sound"));
    EXPECT_TRUE(spectrogramOf(text, 1024, 0).isEmpty());
}

TEST(Sonogram, SamplesThatAreNotFiniteNumbersCountAsSilenceBesideTheRest)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QString path = floatWav("sprinkled", 1, 4 * rate, [nan](int64_t frame, int) {
        // 997 is odd, so its multiples alternate between even frames (infinity) and odd ones
        // (NaN). Any 997 frames in a row hold one, about every 23 ms, so a single bad sample must
        // not spoil its whole window.
        if (frame % 997 == 0)
            return frame % 2 ? nan : std::numeric_limits<double>::infinity();
        return 0.5 * std::sin(2 * std::numbers::pi * 2000 * double(frame) / rate);
    });
    const Sonogram s = spectrogramOf(path, 512, 0);
    ASSERT_TRUE(s.isComplete());
    for (int c = 20; c < 490; c += 47)
        EXPECT_NEAR(loudestRow(s, c), rowOf(s, 2000), 2) << c;
}

TEST(SonogramPlan, EveryFrameOfALongColumnFallsInAWindowAndTheWindowsFollowEachOther)
{
    // A column here spans about 25840 frames, over three times the window, so one window per
    // column would leave gaps.
    const SonogramPlan plan(600LL * rate, rate, 1024);
    ASSERT_EQ(plan.windowSize(), 8192);
    // The lowest value lets the first window start anywhere, even before frame 0. Subtracting it
    // could overflow, so the distance is checked only from the second window on.
    int64_t previous = std::numeric_limits<int64_t>::min();
    for (int64_t w = 0; w < plan.windowCount(); ++w) {
        const int64_t start = plan.windowStart(w);
        ASSERT_GT(start, previous);
        // Overlapping by about half a window: no frame is left out.
        if (w > 0) {
            // Half of 8192 is 4096; the one frame more leaves room for starts rounded to whole
            // frames.
            ASSERT_LE(start - previous, plan.windowSize() / 2 + 1);
        }
        previous = start;
    }
    EXPECT_EQ(plan.firstWindowFrom(plan.windowStart(100)), 100);
    // One frame past a start already belongs to the next window: the answer is the first window
    // that starts at or after the frame.
    EXPECT_EQ(plan.firstWindowFrom(plan.windowStart(100) + 1), 101);
    // A header that states any length costs nothing to plan.
    const SonogramPlan huge(std::numeric_limits<int64_t>::max() / 2, rate, 8192);
    // This length times 8192 columns would not fit in 64 bits, so the plan cannot simply multiply
    // the two.
    EXPECT_GT(huge.windowCount(), 0);
    EXPECT_TRUE(SonogramPlan(1, rate, 1024).isEmpty());
    // A sample rate of zero gives an empty plan, not a division by zero.
    EXPECT_TRUE(SonogramPlan(rate, 0, 1024).isEmpty());
}
