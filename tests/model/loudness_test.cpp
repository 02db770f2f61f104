#include "folderscan.h"
#include "loudness.h"
#include "loudnesscache.h"
#include "openandwait.h"
#include "peakloader.h"
#include "peaks.h"
#include "playermodel.h"
#include "standardizedurl.h"

#include "modelprobe.h"
#include "modeltestsupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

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

// The entry a store of path would write, as the cache file holds it.
QByteArray entryOf(const QString& path, double lufs, qint64 stored)
{
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    const QString stamp =
        FolderScan::stamp(status.st_size, static_cast<double>(status.st_mtim.tv_sec) +
                                              static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
    return QJsonDocument(QJsonObject{{standardizedPath(path),
                                      QJsonObject{{QStringLiteral("stamp"), stamp},
                                                  {QStringLiteral("lufs"), lufs},
                                                  {QStringLiteral("dbtp"), -1.0},
                                                  {QStringLiteral("stored"), double(stored)}}}})
        .toJson(QJsonDocument::Compact);
}

long peakResidentKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A cache file that is no regular file, or one far larger than the player writes, is not read:
// neither a FIFO (which would block the read for good) nor a link to a device that never ends
// (which would grow the player until the kernel killed it), nor 64 MB and more of anything. It
// counts as nothing measured, and the next store puts a good file in its place (not tried
// through the link to the device: a broken store could replace the machine's /dev/zero).
TEST_F(LoudnessCacheTest, ACacheFileThatIsNoRegularFileOrTooLargeIsNotRead)
{
    const QString audio =
        generated(QStringLiteral("unread.wav"), stereoGraph, {"-t", "1", "-c:a", "pcm_s16le"});
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("unread cache"));
    const QByteArray entry = entryOf(audio, -20, QDateTime::currentMSecsSinceEpoch());
    const struct {
        const char* name;
        std::function<bool(const QByteArray& path)> make;
        bool stored;
    } cases[] = {
        {"fifo", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600) == 0; },
         true},
        {"link to /dev/zero",
         [](const QByteArray& path) { return ::symlink("/dev/zero", path.constData()) == 0; },
         false},
        {"oversized",
         [&](const QByteArray& path) {
             // A good entry, then spaces JSON allows: read, it would be found.
             QFile file(QFile::decodeName(path));
             return file.open(QIODevice::WriteOnly) && file.write(entry) == entry.size() &&
                    file.resize(LoudnessCache::maxFileSize + 1);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cacheFile = QDir(folder).filePath(
            QString::fromLatin1(c.name).replace(u'/', u'-') + QStringLiteral(".json"));
        ASSERT_TRUE(c.make(QFile::encodeName(cacheFile))) << std::strerror(errno);
        const long before = peakResidentKilobytes();
        LoudnessCache cache(cacheFile);
        cache.waitUntilRead();
        EXPECT_FALSE(cache.findWhenRead(standardizedPath(audio), audio));
        EXPECT_LT(peakResidentKilobytes() - before, 16 * 1024);
        if (!c.stored)
            continue;
        cache.store(standardizedPath(audio), audio, {-23, -2});
        EXPECT_TRUE(QFileInfo(cacheFile).isFile());
        EXPECT_FALSE(QFileInfo(cacheFile).isSymLink());
        EXPECT_LT(QFileInfo(cacheFile).size(), 4096);
        EXPECT_EQ(LoudnessCache(cacheFile).findWhenRead(standardizedPath(audio), audio),
                  (Loudness{-23, -2}));
    }
}

// A valid cache file of 60 MB (a quarter of a million entries, from a player that kept more) is
// read on a thread of the background work, never the caller's, which finds nothing until it is
// read; the oldest entries are then dropped, so that the file written back is small again.
TEST_F(LoudnessCacheTest, ALargeCacheFileIsReadInTheBackgroundAndPrunedToItsNewest)
{
    const QString audio =
        generated(QStringLiteral("pruned.wav"), stereoGraph, {"-t", "1", "-c:a", "pcm_s16le"});
    const QString cacheFile =
        QDir(TestEnvironment::makeFolder(QStringLiteral("large cache"))).filePath("cache.json");
    QByteArray text = "{";
    text.reserve(62 * 1024 * 1024);
    const QByteArray padding(180, 'p');
    for (int i = 0; text.size() < 60 * 1024 * 1024; ++i) {
        text += "\"/music/" + padding + '/' + QByteArray::number(i) +
                ".wav\":{\"stamp\":\"1|1.0\",\"lufs\":-20,\"dbtp\":-1,\"stored\":" +
                QByteArray::number(1000 + i) + "},";
    }
    // The newest entry: kept by the pruning.
    const QByteArray newest = entryOf(audio, -27.5, 1'000'000'000'000);
    text += newest.mid(1);
    ASSERT_TRUE(TestEnvironment::writeFile(cacheFile, text));
    text = QByteArray();

    LoudnessCache cache(cacheFile);
    cache.waitUntilRead();
    EXPECT_NE(cache.readerThread(), std::this_thread::get_id());
    EXPECT_NE(cache.readerThread(), std::thread::id());
    EXPECT_EQ(cache.find(standardizedPath(audio), audio), (Loudness{-27.5, -1}));
    QFile written(cacheFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QJsonObject kept = QJsonDocument::fromJson(written.readAll()).object();
    EXPECT_EQ(kept.size(), LoudnessCache::maxEntries);
    EXPECT_TRUE(kept.contains(standardizedPath(audio)));
    // The oldest went, the newest stayed.
    EXPECT_FALSE(kept.contains(QStringLiteral("/music/") + QString::fromLatin1(padding) +
                               QStringLiteral("/0.wav")));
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
    openAndWait(model, QUrl::fromLocalFile(paths[1]));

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
    stepAndWait(model, +1);
    EXPECT_EQ(PlayerModelProbe::player(model)->gain(), expectedGain(paths[2]));

    model.setLevelMatch(false);
    EXPECT_EQ(PlayerModelProbe::player(model)->gain(), 1.0f);
    model.pause();
}
