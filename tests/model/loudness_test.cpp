#include "loudness.h"
#include "loudnesscache.h"
#include "peakloader.h"
#include "peaks.h"
#include "playermodel.h"
#include "standardizedurl.h"

#include "modelprobe.h"
#include "modeltestsupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cmath>
#include <optional>

namespace {

QString folder()
{
    static const QString made = TestEnvironment::makeFolder(QStringLiteral("loudness"));
    return made;
}

// Generates a file from an FFmpeg lavfi graph; the name's extension picks the container.
QString generated(const QString& name, const QString& graph, const QStringList& codec)
{
    const QString path = QDir(folder()).filePath(name);
    if (!QFileInfo::exists(path)) {
        EXPECT_EQ(TestEnvironment::run(QStringLiteral("ffmpeg"),
                                       QStringList{"-y", "-v", "error", "-filter_complex", graph} +
                                           codec + QStringList{path}),
                  0)
            << name.toStdString();
    }
    return path;
}

// What FFmpeg's ebur128 filter measures for the file, read from the values it attaches to the
// frames: the integrated loudness at its end (LUFS, to a thousandth) and the true peak (linear,
// to a thousandth: coarse in decibels for quiet files).
struct Reference {
    double integrated = NAN;
    double truePeak = NAN;
};

Reference ffmpegLoudness(const QString& path)
{
    const QString log = path + QStringLiteral(".r128.txt");
    EXPECT_EQ(TestEnvironment::run(QStringLiteral("ffmpeg"),
                                   {"-y", "-v", "error", "-i", path, "-af",
                                    "ebur128=peak=true:metadata=1,ametadata=mode=print:file=" + log,
                                    "-f", "null", "-"}),
              0);
    QFile file(log);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    Reference result;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("lavfi.r128.I="))
            result.integrated = line.mid(13).toDouble();
        else if (line.startsWith("lavfi.r128.true_peak="))
            result.truePeak = line.mid(21).toDouble();
    }
    return result;
}

// Pink noise left, a sine right, so that the weighting of both ends of the spectrum counts.
const QString stereoGraph = QStringLiteral(
    "anoisesrc=d=24:c=pink:a=0.25:r=44100:seed=11[l];sine=f=440:d=24:r=44100,volume=0.4[r];"
    "[l][r]join=inputs=2:channel_layout=stereo");

} // namespace

TEST(MeasuredLoudness, AgreesWithFfmpegsEbur128FilterWithinATenthOfALoudnessUnit)
{
    const struct {
        QString name;
        QString graph;
        QStringList codec;
    } cases[] = {
        {"stereo.wav", stereoGraph, {"-c:a", "pcm_s16le"}},
        {"stereo.flac", stereoGraph, {}},
        {"stereo.mp3", stereoGraph, {"-b:a", "192k"}},
        {"stereo.ogg", stereoGraph, {"-c:a", "libvorbis", "-q:a", "5"}},
        // FFmpeg's sine has an amplitude of 1/8.
        {"mono.wav", "sine=f=997:d=24:r=48000,volume=0.8", {"-c:a", "pcm_f32le"}},
        // Six different noises at six levels: each channel weighs as BS.1770 says (the LFE
        // not at all).
        {"surround.flac",
         "anoisesrc=d=24:c=white:a=0.2:r=48000:seed=1[a];"
         "anoisesrc=d=24:c=pink:a=0.3:r=48000:seed=2[b];"
         "anoisesrc=d=24:c=brown:a=0.4:r=48000:seed=3[c];"
         "anoisesrc=d=24:c=pink:a=0.9:r=48000:seed=4[d];"
         "anoisesrc=d=24:c=white:a=0.05:r=48000:seed=5[e];"
         "anoisesrc=d=24:c=pink:a=0.15:r=48000:seed=6[f];"
         "[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1",
         {}},
        // 7.1: the side channels weigh as the back ones.
        {"surround71.flac",
         "anoisesrc=d=24:c=white:a=0.2:r=48000:seed=1[a];"
         "anoisesrc=d=24:c=pink:a=0.3:r=48000:seed=2[b];"
         "anoisesrc=d=24:c=brown:a=0.4:r=48000:seed=3[c];"
         "anoisesrc=d=24:c=pink:a=0.9:r=48000:seed=4[d];"
         "anoisesrc=d=24:c=white:a=0.05:r=48000:seed=5[e];"
         "anoisesrc=d=24:c=pink:a=0.15:r=48000:seed=6[f];"
         "anoisesrc=d=24:c=pink:a=0.6:r=48000:seed=7[g];"
         "anoisesrc=d=24:c=white:a=0.3:r=48000:seed=8[h];"
         "[a][b][c][d][e][f][g][h]join=inputs=8:channel_layout=7.1",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = generated(c.name, c.graph, c.codec);
        const Reference reference = ffmpegLoudness(path);
        ASSERT_TRUE(std::isfinite(reference.integrated));
        // In one pass and in two halves at once, as the player reads files of 20 s and more.
        for (const int parts : {1, 2}) {
            const PeakPass pass = computePeaksAndLoudness(path, 1600, parts);
            EXPECT_EQ(pass.peaks, computePeaks(path, 1600, parts)) << parts;
            ASSERT_TRUE(pass.loudness) << parts;
            EXPECT_NEAR(pass.loudness->integrated, reference.integrated, 0.1) << parts;
            // FFmpeg oversamples to 192 kHz by resampling, libebur128's filter four times:
            // close (0.3 dB), not equal; and FFmpeg's figure is rounded.
            EXPECT_NEAR(std::pow(10, pass.loudness->truePeak / 20), reference.truePeak,
                        0.035 * reference.truePeak + 0.0005)
                << parts;
        }
    }
    // The one case with a value from the standard: a 997 Hz sine in one channel reads its
    // level minus 3.01 dB.
    const std::optional<Loudness> mono =
        computePeaksAndLoudness(QDir(folder()).filePath("mono.wav"), 1).loudness;
    ASSERT_TRUE(mono);
    EXPECT_NEAR(mono->integrated, 20 * std::log10(0.1) - 3.01, 0.05);
    EXPECT_NEAR(mono->truePeak, 20 * std::log10(0.1), 0.05);
}

// A loud passage across the middle, where the second reader takes over: the blocks across the
// cut count as in one read, and the second reader's filters start as if they had read on.
TEST(MeasuredLoudness, TwoHalvesMeasureAsOnePassAcrossTheCut)
{
    const QString graph = QStringLiteral(
        "anoisesrc=d=30:c=pink:a=0.5:r=44100:seed=3,"
        "volume='if(between(t,14.6,15.4),1,0.03)':eval=frame,aformat=channel_layouts=stereo");
    for (const auto& [name, codec] : {std::pair{QStringLiteral("straddle.flac"), QStringList{}},
                                      {QStringLiteral("straddle.mp3"), {"-b:a", "192k"}}}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = generated(name, graph, codec);
        const std::optional<Loudness> whole = computePeaksAndLoudness(path, 16, 1).loudness;
        const std::optional<Loudness> halves = computePeaksAndLoudness(path, 16, 2).loudness;
        ASSERT_TRUE(whole);
        ASSERT_TRUE(halves);
        EXPECT_NEAR(halves->integrated, whole->integrated, 0.01);
        EXPECT_NEAR(halves->truePeak, whole->truePeak, 0.01);
        // The loud passage decides: the quiet rest is 30 dB down, below the relative gate.
        EXPECT_NEAR(whole->integrated, ffmpegLoudness(path).integrated, 0.1);
    }
}

TEST(MeasuredLoudness, SilenceAndUnreadableFiles)
{
    const QString silence =
        generated(QStringLiteral("silence.wav"), QStringLiteral("anullsrc=r=44100:cl=stereo"),
                  {"-t", "3", "-c:a", "pcm_s16le"});
    const std::optional<Loudness> quiet = computePeaksAndLoudness(silence, 16).loudness;
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->integrated, -INFINITY);
    EXPECT_EQ(quiet->truePeak, -INFINITY);
    EXPECT_EQ(formatLoudness(*quiet), QStringLiteral("-inf LUFS, -inf dBTP"));
    EXPECT_DOUBLE_EQ(LevelMatch::gain(quiet), 1.0);

    const QString text = QDir(folder()).filePath(QStringLiteral("text.wav"));
    TestEnvironment::writeFile(text, "no audio here\n");
    EXPECT_FALSE(computePeaksAndLoudness(text, 16).loudness);
}

TEST(LevelMatch, GainBringsTheTargetLoudnessWithinTheTruePeakCeiling)
{
    const struct {
        std::optional<Loudness> loudness;
        double decibels;
    } cases[] = {
        {Loudness{-14.0, -6.0}, -4.0},  // louder than the target: down
        {Loudness{-18.0, -1.0}, 0.0},   // on the target
        {Loudness{-30.0, -20.0}, 12.0}, // quieter, room enough to lift it all the way
        {Loudness{-24.0, -3.0}, 2.0},   // lifting 6 dB would put the peak at +3 dBTP
        {Loudness{-20.0, 0.5}, -1.5},   // over the ceiling already: the peak decides
        {std::nullopt, 0.0},            // not known: unity
    };
    for (const auto& c : cases)
        EXPECT_NEAR(20 * std::log10(LevelMatch::gain(c.loudness)), c.decibels, 1e-9);
    EXPECT_EQ(formatLoudness({-14.2, -0.8}), QStringLiteral("-14.2 LUFS, -0.8 dBTP"));
    EXPECT_EQ(formatLoudness({-9.04, -0.04}), QStringLiteral("-9.0 LUFS, 0.0 dBTP"));
}

class LoudnessCacheTest : public ::testing::Test {
protected:
    void SetUp() override { drainBackgroundWork(); }

    // The loudness the loader delivers for path, waiting for the whole load.
    std::optional<Loudness> load(const QString& path)
    {
        PeakLoader loader;
        QSignalSpy known(&loader, &PeakLoader::loudnessKnown);
        QSignalSpy loaded(&loader, &PeakLoader::loaded);
        loader.load(path);
        // The loudness comes with the peaks when the cache knows it, else after them.
        EXPECT_TRUE(waitFor([&] { return !loaded.isEmpty() && !known.isEmpty(); }));
        if (known.size() != 1)
            return std::nullopt;
        EXPECT_EQ(known[0][0].toString(), standardizedPath(path));
        return known[0][1].value<Loudness>();
    }

    static void rewriteEntry(const QString& key, double lufs)
    {
        QFile file(LoudnessCache::shared().filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonObject entries = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        ASSERT_TRUE(entries.contains(key));
        QJsonObject entry = entries.value(key).toObject();
        entry.insert(QStringLiteral("lufs"), lufs);
        entries.insert(key, entry);
        ASSERT_TRUE(TestEnvironment::writeFile(LoudnessCache::shared().filePath(),
                                               QJsonDocument(entries).toJson()));
    }
};

TEST_F(LoudnessCacheTest, AFileMeasuredOnceIsNotDecodedAgainUntilItChanges)
{
    const QString path = generated(QStringLiteral("cached.flac"), stereoGraph, {});
    const std::optional<Loudness> measured = load(path);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(measured->integrated, ffmpegLoudness(path).integrated, 0.1);

    // A value no decode of the file gives: only the cache can have delivered it.
    rewriteEntry(standardizedPath(path), -33.3);
    const std::optional<Loudness> reused = load(path);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->integrated, -33.3);
    EXPECT_EQ(reused->truePeak, measured->truePeak);

    // A new modification time: measured again, and stored again.
    const struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(utimes(QFile::encodeName(path).constData(), later), 0);
    const std::optional<Loudness> again = load(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *measured);
    EXPECT_EQ(LoudnessCache::shared().find(standardizedPath(path), path), measured);
}

TEST_F(LoudnessCacheTest, ABrokenCacheFileCountsAsEmptyAndIsReplaced)
{
    const QString path =
        generated(QStringLiteral("broken.wav"), stereoGraph, {"-t", "2", "-c:a", "pcm_s16le"});
    const QString cacheFile = LoudnessCache::shared().filePath();
    QDir().mkpath(QFileInfo(cacheFile).path());
    for (const QByteArray& broken :
         {QByteArray("{\"") + QFile::encodeName(standardizedPath(path)) + "\": {\"stamp\": 4",
          QByteArray("[1, 2, 3]"), QByteArray("\0\xff\xfe garbage", 12),
          QByteArray("{\"") + QFile::encodeName(standardizedPath(path)) +
              "\": {\"stamp\": \"1|1.0\", \"lufs\": \"loud\", \"dbtp\": 1e300}}"}) {
        ASSERT_TRUE(TestEnvironment::writeFile(cacheFile, broken));
        EXPECT_FALSE(LoudnessCache::shared().find(standardizedPath(path), path));
        const std::optional<Loudness> measured = load(path);
        ASSERT_TRUE(measured);
        EXPECT_TRUE(std::isfinite(measured->integrated));
        QFile written(cacheFile);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QJsonDocument::fromJson(written.readAll()).isObject());
        EXPECT_EQ(LoudnessCache::shared().find(standardizedPath(path), path), measured);
    }
}

TEST(LevelMatchModel, TheLoadedFileAndItsNeighboursPlayAtTheGainTheirLoudnessGives)
{
    forgetSettings();
    drainBackgroundWork();
    const QString dir = TestEnvironment::makeFolder(QStringLiteral("level-match"));
    QStringList paths;
    for (const auto& [name, volume] :
         {std::pair{"a.wav", "0.9"}, {"b.wav", "0.05"}, {"c.wav", "0.2"}}) {
        const QString path = QDir(dir).filePath(QString::fromLatin1(name));
        ASSERT_EQ(TestEnvironment::run(
                      QStringLiteral("ffmpeg"),
                      {"-y", "-v", "error", "-f", "lavfi", "-i",
                       QStringLiteral("anoisesrc=d=3:c=pink:r=44100:seed=5,volume=") + volume,
                       "-ac", "2", "-c:a", "pcm_f32le", path}),
                  0);
        paths.append(path);
    }
    auto expectedGain = [](const QString& path) {
        return static_cast<float>(LevelMatch::gain(computePeaksAndLoudness(path, 1).loudness));
    };

    PlayerModel model;
    model.setLevelMatch(true);
    model.open(QUrl::fromLocalFile(paths[1]));
    // The loaded file's loudness comes with its peaks; the neighbours' with their players.
    ASSERT_TRUE(waitFor([&] {
        drainBackgroundWork();
        return model.loudness().size() == 3 &&
               PlayerModelProbe::preloadedGains(model).size() == 2 &&
               PlayerModelProbe::preloadedGains(model).value(standardizedPath(paths[0])) ==
                   expectedGain(paths[0]);
    }));
    for (const QString& path : paths) {
        ASSERT_TRUE(model.loudnessOf(standardizedPath(path)));
        EXPECT_EQ(model.loudnessOf(standardizedPath(path)),
                  computePeaksAndLoudness(path, 1).loudness);
    }
    EXPECT_EQ(PlayerModelProbe::player(model)->gain(), expectedGain(paths[1]));
    EXPECT_EQ(PlayerModelProbe::preloadedGains(model).value(standardizedPath(paths[2])),
              expectedGain(paths[2]));
    // Quieter files are lifted, louder ones lowered.
    EXPECT_GT(expectedGain(paths[1]), 1.0f);
    EXPECT_LT(expectedGain(paths[0]), 1.0f);

    // Stepping lands on a player prepared with its gain.
    model.step(+1);
    EXPECT_EQ(PlayerModelProbe::player(model)->gain(), expectedGain(paths[2]));

    model.setLevelMatch(false);
    EXPECT_EQ(PlayerModelProbe::player(model)->gain(), 1.0f);
    model.pause();
}
