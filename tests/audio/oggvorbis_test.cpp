#include "oggvorbis.h"

#include "audiosource.h"
#include "eventwait.h"
#include "nulloutput.h"
#include "oggcachelock.h"
#include "oggdecodecache.h"
#include "oggdecoderprocess.h"
#include "oggdecodestream.h"
#include "oggfixtures.h"
#include "oggheaderreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <numbers>
#include <thread>
#include <vector>

using namespace AudioFixtures;
using namespace OggFixtures;

namespace {

// Every test of one executable shares HOME when run together; start from an empty cache.
// The folder may not exist yet: the cache makes it on first use.
void emptyCacheFolder()
{
    QDir().mkpath(cacheFolder());
    QDir folder(cacheFolder());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name != QLatin1String(".lock"))
            folder.remove(name);
}

// libvorbis through oggdec: a decoder that shares no code with FFmpeg's. Its raw output is
// 16-bit, in Vorbis channel order, trimmed by the granule positions.
// (FFmpeg's decoders drop the last 256 frames of some short streams.)
std::vector<float> referenceDecode(const QString& ogg)
{
    const QString raw = ogg + QStringLiteral(".s16");
    TestEnvironment::run(QStringLiteral("oggdec"), {"-Q", "-R", "-o", raw, ogg});
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(bytes.size() / 2));
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<float>(qFromLittleEndian<int16_t>(bytes.constData() + i)) /
                          32768.0f);
    return samples;
}

void setModified(const QString& file, time_t seconds, long nanoseconds = 0)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
}

uint32_t oggCrc(const QByteArray& page)
{
    uint32_t crc = 0;
    for (const char byte : page) {
        crc ^= static_cast<uint32_t>(static_cast<unsigned char>(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The same stream with the last page's granule position set to -1 ("no packet ends here"):
// the stream's length is then unknown, while every packet still decodes.
QString withoutFinalGranule(const QString& source, const QString& name)
{
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    QByteArray data = in.readAll();
    qsizetype page = 0, last = -1;
    while (page + 27 <= data.size() && data.mid(page, 4) == "OggS") {
        last = page;
        const int segments = static_cast<unsigned char>(data[page + 26]);
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i)
            body += static_cast<unsigned char>(data[page + 27 + i]);
        page += 27 + segments + body;
    }
    EXPECT_EQ(page, data.size());
    data.replace(last + 6, 8, QByteArray(8, '\xff'));
    data.replace(last + 22, 4, QByteArray(4, '\0'));
    const uint32_t crc = oggCrc(data.mid(last));
    for (int i = 0; i < 4; ++i)
        data[last + 22 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    const QString out = path(name);
    TestEnvironment::writeFile(out, data);
    return out;
}

// A shell command that writes exactly these bytes, in one write.
QByteArray printfBytes(const QByteArray& bytes)
{
    QByteArray command = "printf '";
    for (const char byte : bytes) {
        const auto octal = QByteArray::number(static_cast<unsigned char>(byte), 8);
        command += "\\" + octal.rightJustified(3, '0');
    }
    return command + "'";
}

QByteArray word(uint32_t value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

QByteArray floatBytes(float value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

QByteArray streamInfo(int32_t status, int32_t channels, uint32_t rate, uint32_t length)
{
    OggDecoderProtocol::StreamInfo info;
    info.status = status;
    info.channels = channels;
    info.sampleRate = rate;
    info.lengthInSamples = length;
    return QByteArray(reinterpret_cast<const char*>(&info), sizeof info);
}

QString hostileFolder()
{
    return QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fixtures/hostile-ogg");
}

} // namespace

TEST(OggVorbis, HandlesOggAndOgaInAnyLetterCaseOnly)
{
    const struct {
        const char* path;
        bool handled;
    } cases[] = {
        {"/music/a.ogg", true}, {"/music/b.OGG", true},      {"/music/c.Oga", true},
        {"/music/d.oga", true}, {"/music/e.opus", false},    {"/music/f.ogx", false},
        {"/music/ogg", false},  {"/music/g.ogg.bak", false}, {"/music/h.flac", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OggVorbis::handles(QString::fromUtf8(c.path)), c.handled) << c.path;
        if (!c.handled) {
            EXPECT_EQ(OggVorbis::playableURL(QString::fromUtf8(c.path)), QString::fromUtf8(c.path))
                << "missing files of other types pass unchanged";
        }
    }
}

TEST(OggVorbis, CacheNameHashesStandardizedPathSizeAndModificationTime)
{
    EXPECT_EQ(OggDecodeCache::nameForKey(QString()), QStringLiteral("cbf29ce484222325"));
    EXPECT_EQ(OggDecodeCache::nameForKey(QStringLiteral("a")), QStringLiteral("af63dc4c8601ec8c"));

    const struct {
        double seconds;
        const char* text;
    } times[] = {{0, "0.0"},
                 {1700000000, "1700000000.0"},
                 {1700000000.123, "1700000000.123"},
                 {0.5, "0.5"},
                 {-1.25, "-1.25"},
                 {1e22, "1.0e+22"},
                 {1.5e-7, "1.5e-07"}};
    for (const auto& t : times)
        EXPECT_EQ(OggDecodeCache::secondsText(t.seconds), QString::fromUtf8(t.text)) << t.text;

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("names"));
    const QString file = folder + QStringLiteral("/song.ogg");
    TestEnvironment::writeFile(file, QByteArray(1234, 'x'));
    QDir().mkpath(folder + QStringLiteral("/sub"));
    setModified(file, 1700000000, 123000000);
    const QString roundabout = folder + QStringLiteral("/./sub/../song.ogg");
    const QString expected = file + QStringLiteral("|1234|1700000000.123");
    EXPECT_EQ(OggDecodeCache::cacheKey(file), expected);
    EXPECT_EQ(OggDecodeCache::cacheKey(roundabout), expected);
    EXPECT_EQ(OggDecodeCache::cacheName(roundabout), OggDecodeCache::nameForKey(expected));
    EXPECT_EQ(OggDecodeCache::cacheKey(folder + QStringLiteral("/missing.ogg")),
              folder + QStringLiteral("/missing.ogg|0|0.0"));
}

TEST(OggVorbis, DecodedFileHasTheSourceFormatLengthAndSamples)
{
    emptyCacheFolder();
    const struct {
        const char* name;
        int channels;
        int rate;
        QStringList encoderArgs;
    } cases[] = {
        {"mono", 1, 22050, {}},
        {"stereo", 2, 48000, {}},
        // The coupled 5.1 layout libvorbis picks by default (which stb_vorbis decoded into
        // noise: nothings/stb#879, #1594), and the same uncoupled.
        {"surround", 6, 44100, {}},
        {"surround-uncoupled", 6, 44100, {"--advanced-encode-option", "disable_coupling"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ogg =
            oggFixture(QString::fromUtf8(c.name), c.channels, 1.5, c.rate, c.encoderArgs);
        const std::optional<QString> cached = OggVorbis::decoded(ogg);
        ASSERT_TRUE(cached);
        EXPECT_EQ(*cached, cacheFolder() + QLatin1Char('/') + OggDecodeCache::cacheName(ogg) +
                               QStringLiteral(".caf"));
        EXPECT_EQ(OggVorbis::playableURL(ogg), cached);

        const Pcm pcm = readWithSndfile(*cached);
        EXPECT_EQ(pcm.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE);
        EXPECT_EQ(pcm.channels, c.channels);
        EXPECT_EQ(pcm.rate, c.rate);
        std::vector<float> reference = referenceDecode(ogg);
        if (c.channels == 6) {
            // The cache holds 5.1 in the order the output plays (front left, right, centre,
            // LFE, rear left, right); Vorbis stores front left, centre, right, rear left,
            // right, LFE.
            const size_t vorbisIndex[6] = {0, 2, 1, 5, 3, 4};
            for (size_t frame = 0; frame + 6 <= reference.size(); frame += 6) {
                float vorbis[6];
                std::copy_n(reference.begin() + static_cast<std::ptrdiff_t>(frame), 6, vorbis);
                for (size_t channel = 0; channel < 6; ++channel)
                    reference[frame + channel] = vorbis[vorbisIndex[channel]];
            }
        }
        ASSERT_EQ(pcm.frames * c.channels, static_cast<int64_t>(reference.size()));
        float worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, std::abs(pcm.samples[i] - reference[i]));
        EXPECT_LT(worst, 2e-4f);

        const std::optional<OggVorbis::Header> header = OggVorbis::header(ogg);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->channels, c.channels);
        EXPECT_EQ(header->sampleRate, c.rate);
        EXPECT_EQ(header->frames, pcm.frames);
    }
    EXPECT_EQ(cacheFiles().filter(QStringLiteral("-part")), QStringList());
}

TEST(OggVorbis, DecodesLongerThanOneChunkWithoutLosingFrames)
{
    emptyCacheFolder();
    // 100000 frames: three full 32768-frame chunks and a short one.
    const QString ogg = oggFixture(QStringLiteral("chunks"), 2, 100000.0 / 44100);
    const std::optional<QString> cached = OggVorbis::decoded(ogg);
    ASSERT_TRUE(cached);
    const Pcm pcm = readWithSndfile(*cached);
    EXPECT_EQ(pcm.frames, 100000);
    const std::vector<float> reference = referenceDecode(ogg);
    ASSERT_EQ(pcm.samples.size(), reference.size());
    float worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(pcm.samples[i] - reference[i]));
    EXPECT_LT(worst, 2e-4f);
}

TEST(OggVorbis, SecondCallForUnchangedFileIsAHitThatTouchesTheCacheFile)
{
    emptyCacheFolder();
    const QString ogg = oggFixture(QStringLiteral("hit"), 2, 0.5);
    const std::optional<QString> first = OggVorbis::decoded(ogg);
    ASSERT_TRUE(first);
    struct stat before {};
    stat(QFile::encodeName(*first).constData(), &before);
    setModified(*first, 1000000000);

    const std::optional<QString> second = OggVorbis::decoded(ogg);
    ASSERT_EQ(second, first);
    struct stat after {};
    stat(QFile::encodeName(*second).constData(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a hit does not write the file again";
    EXPECT_GT(after.st_mtim.tv_sec, time(nullptr) - 600);
}

TEST(OggVorbis, TouchedSourceIsDecodedAgainUnderANewName)
{
    emptyCacheFolder();
    const QString ogg = oggFixture(QStringLiteral("touched"), 1, 0.5);
    setModified(ogg, 1600000000);
    const std::optional<QString> first = OggVorbis::decoded(ogg);
    ASSERT_TRUE(first);
    setModified(ogg, 1600000000, 500000000);
    const std::optional<QString> second = OggVorbis::decoded(ogg);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(QFile::exists(*first)) << "the old file stays until pruned";
    EXPECT_EQ(readWithSndfile(*second).frames, readWithSndfile(*first).frames);
}

TEST(OggVorbis, StreamWithoutFramesGivesAbsentAndLeavesNoFiles)
{
    emptyCacheFolder();
    const QString ogg = oggFixture(QStringLiteral("empty"), 1, 0.0);
    ASSERT_GT(QFileInfo(ogg).size(), 0) << "oggenc writes headers for an empty input";
    EXPECT_FALSE(OggVorbis::decoded(ogg));
    EXPECT_FALSE(OggVorbis::header(ogg));
    EXPECT_EQ(cacheFiles(), QStringList());
}

TEST(OggVorbis, FilesTheHelperCannotOpenGiveAbsentAndLeaveNoFiles)
{
    emptyCacheFolder();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("unopenable"));
    const QString text = folder + QStringLiteral("/text.ogg");
    TestEnvironment::writeFile(text, "not an ogg stream at all\n");
    const QString empty = folder + QStringLiteral("/empty.ogg");
    TestEnvironment::writeFile(empty, QByteArray());
    const QString opus = folder + QStringLiteral("/opus.ogg");
    TestEnvironment::ffmpeg(oggFixture(QStringLiteral("opus-source"), 2, 0.5),
                            {"-c:a", "libopus", "-f", "ogg"}, opus);
    const QString directory = folder + QStringLiteral("/directory.ogg");
    QDir().mkpath(directory);
    for (const QString& file :
         {text, empty, opus, directory, folder + QStringLiteral("/missing.ogg")}) {
        EXPECT_FALSE(OggVorbis::decoded(file)) << file.toStdString();
        EXPECT_FALSE(OggVorbis::header(file)) << file.toStdString();
        EXPECT_FALSE(OggVorbis::playableURL(file)) << file.toStdString();
    }
    EXPECT_EQ(cacheFiles(), QStringList());
}

// Opus, FLAC and Speex in Ogg, as voice messages and some rippers name them: the Vorbis decode
// cannot take them, and they are read and described through FFmpeg as under their own
// extensions, nothing cached.
TEST(OggVorbis, AnOggFileOfAnotherCodecPlaysFromItsSource)
{
    emptyCacheFolder();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("other-codecs"));
    const QString source = oggFixture(QStringLiteral("other-codec-source"), 2, 1.5);
    const struct {
        const char* name;
        QStringList args;
        int rate;
    } cases[] = {{"voice.ogg", {"-c:a", "libopus"}, 48000},
                 {"rip.oga", {"-c:a", "flac"}, 44100},
                 {"SPEECH.OGG", {"-c:a", "libspeex", "-ar", "16000", "-ac", "1"}, 16000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folder + QLatin1Char('/') + QString::fromLatin1(c.name);
        TestEnvironment::ffmpeg(source,
                                QStringList(c.args) << "-f"
                                                    << "ogg",
                                file);
        EXPECT_FALSE(OggVorbis::holdsVorbis(file));
        const std::optional<AudioSource::Description> description = AudioSource::describe(file);
        ASSERT_TRUE(description);
        EXPECT_NEAR(description->seconds, 1.5, 0.03);
        auto opened = AudioSource::openFile(file);
        ASSERT_TRUE(opened);
        EXPECT_EQ((*opened)->readRate(), c.rate);
        AudioBuffer buffer((*opened)->fileFormat().channelCount, 4096);
        int64_t frames = 0;
        float largest = 0;
        while ((*opened)->read(buffer, 4096).status == ReadStatus::Frames &&
               buffer.frameLength() > 0) {
            for (int64_t f = 0; f < buffer.frameLength(); ++f)
                largest = std::max(largest, std::fabs(buffer.channel(0)[f]));
            frames += buffer.frameLength();
        }
        EXPECT_NEAR(static_cast<double>(frames) / c.rate, 1.5, 0.03);
        // The fixture's tones peak at 0.4.
        EXPECT_NEAR(largest, 0.4, 0.05);
        EXPECT_TRUE(AudioSource::openPlayer(file, [] { return std::make_unique<NullOutput>(); }));
    }
    EXPECT_TRUE(OggVorbis::holdsVorbis(source));
    EXPECT_EQ(cacheFiles(), QStringList());
}

TEST(OggVorbis, UnknownLengthGivesNoHeaderWhileDecodingStillWorks)
{
    emptyCacheFolder();
    const QString source = oggFixture(QStringLiteral("unknown-length-source"), 2, 1.0);
    ASSERT_TRUE(OggVorbis::header(source)) << "the unmodified stream has a length";
    const QString ogg = withoutFinalGranule(source, QStringLiteral("unknown-length.ogg"));
    EXPECT_FALSE(OggVorbis::header(ogg));
    const std::optional<QString> cached = OggVorbis::decoded(ogg);
    ASSERT_TRUE(cached);
    // Without a final granule nothing trims the last block: at least the whole length.
    EXPECT_GE(readWithSndfile(*cached).frames, 44100);
}

TEST(OggVorbis, PruneKeepsTheTwelveNewestPartFilesBeingWrittenAndOtherFiles)
{
    emptyCacheFolder();
    const QString folder = cacheFolder();
    const time_t now = time(nullptr);
    QStringList complete;
    for (int i = 0; i < 12; ++i) {
        const QString file = folder + QStringLiteral("/%1.caf").arg(i, 16, 10, QLatin1Char('0'));
        TestEnvironment::writeFile(file, "caff");
        setModified(file, now - 1000 - 10 * i);
        complete << file;
    }
    // Another process decoding holds its name's lock while it writes the part file.
    const uint64_t writing = 0x0123456789abcdef;
    const OggCacheLock otherProcess = OggCacheLock::name(folder, writing);
    const QStringList others{folder + QStringLiteral("/0123456789abcdef-part.caf"),
                             folder + QStringLiteral("/notes.txt"),
                             folder + QStringLiteral("/upper.CAF")};
    const QString abandoned = folder + QStringLiteral("/fedcba9876543210-part.caf");
    for (const QString& file : others + QStringList{abandoned}) {
        TestEnvironment::writeFile(file, "x");
        setModified(file, 1000);
    }

    const std::optional<QString> decoded =
        OggVorbis::decoded(oggFixture(QStringLiteral("thirteenth"), 1, 0.5));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(QFile::exists(*decoded));
    EXPECT_FALSE(QFile::exists(complete.last())) << "the oldest goes";
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE(QFile::exists(complete[i])) << i;
    for (const QString& file : others)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    EXPECT_FALSE(QFile::exists(abandoned)) << "nobody writes it";
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/.lock")));
}

TEST(OggVorbis, StalePartFileIsReplacedByACompleteDecode)
{
    emptyCacheFolder();
    const QString ogg = oggFixture(QStringLiteral("stale"), 2, 0.5);
    const QString part = cacheFolder() + QLatin1Char('/') + OggDecodeCache::cacheName(ogg) +
                         QStringLiteral("-part.caf");
    TestEnvironment::writeFile(part, QByteArray(100000, 'j'));
    const std::optional<QString> cached = OggVorbis::decoded(ogg);
    ASSERT_TRUE(cached);
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_EQ(readWithSndfile(*cached).frames, 22050);
}

TEST(OggVorbis, HelperDyingMidStreamLeavesNoFileAndTheNextDecodeSucceeds)
{
    const QString ogg = oggFixture(QStringLiteral("cut"), 2, 3.0);
    // The real helper, its output cut after about one and a half chunks.
    const QString cutting = executableScript(QStringLiteral("cutting-decoder"),
                                             "'" + QByteArray::fromStdString(helper()) +
                                                 "' \"$@\" | /usr/bin/head -c 400000");
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("cut-cache"));
    OggDecodeCache broken(folder, QFile::encodeName(cutting).toStdString());
    EXPECT_FALSE(broken.decoded(ogg));
    EXPECT_EQ(cacheFiles(folder).filter(QStringLiteral("caf")), QStringList());

    OggDecodeCache working(folder, helper());
    const std::optional<QString> cached = working.decoded(ogg);
    ASSERT_TRUE(cached);
    EXPECT_EQ(readWithSndfile(*cached).frames, 3 * 44100);
}

TEST(OggVorbis, WatchdogKillsAHangingHelper)
{
    const QString ogg = oggFixture(QStringLiteral("hang"), 1, 0.5);
    const QString hanging =
        executableScript(QStringLiteral("hanging-decoder"), "exec /bin/sleep 600");
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("hang-cache"));
    OggDecodeCache cache(folder, QFile::encodeName(hanging).toStdString(),
                         {std::chrono::milliseconds(300), std::chrono::milliseconds(0)});
    EXPECT_FALSE(cache.decoded(ogg));
    EXPECT_EQ(cacheFiles(folder), QStringList());

    OggHeaderReader reader(QFile::encodeName(hanging).toStdString(),
                           std::chrono::milliseconds(300));
    EXPECT_FALSE(reader.read(QFile::encodeName(ogg).toStdString()));
    EXPECT_EQ(reader.processId(), 0);
}

TEST(OggVorbis, UnwritableCacheFolderGivesAbsentAndNothingElse)
{
    const QString ogg = oggFixture(QStringLiteral("unwritable"), 1, 0.5);
    const QString blocker = path(QStringLiteral("blocker"));
    TestEnvironment::writeFile(blocker, "a file where a folder should be");
    OggDecodeCache cache(blocker + QStringLiteral("/us.tolvane.player/ogg"), helper());
    EXPECT_FALSE(cache.decoded(ogg));
    EXPECT_TRUE(QFileInfo(blocker).isFile());
    EXPECT_EQ(QFileInfo(blocker).size(), 31);
}

TEST(OggVorbis, HostileFilesGiveAbsentWithoutHarmingThisProcess)
{
    emptyCacheFolder();
    const QStringList hostile =
        QDir(hostileFolder()).entryList({QStringLiteral("*.ogg")}, QDir::Files);
    ASSERT_EQ(hostile.size(), 3);
    for (const QString& name : hostile) {
        const QString file = hostileFolder() + QLatin1Char('/') + name;
        EXPECT_FALSE(OggVorbis::header(file)) << name.toStdString();
        EXPECT_FALSE(OggVorbis::decoded(file)) << name.toStdString();
    }
    EXPECT_EQ(cacheFiles(), QStringList());
    // The shared header helper that met them is replaced and serves good files again.
    EXPECT_TRUE(OggVorbis::header(oggFixture(QStringLiteral("after-hostile"), 2, 0.5)));
}

// Inputs libFuzzer found to crash the helper's earlier decoder (stb_vorbis) or keep it busy for
// seconds.
TEST(OggVorbis, FuzzFindingsGiveAbsentWithoutHarmingThisProcess)
{
    emptyCacheFolder();
    const QString folder = QStringLiteral(TOLVANE_SOURCE_DIR "/tests/fuzz/regressions");
    const QStringList found = QDir(folder).entryList({QStringLiteral("*.ogg")}, QDir::Files);
    ASSERT_FALSE(found.isEmpty());
    for (const QString& name : found) {
        const QString file = folder + QLatin1Char('/') + name;
        EXPECT_FALSE(OggVorbis::header(file)) << name.toStdString();
        EXPECT_FALSE(OggVorbis::decoded(file)) << name.toStdString();
    }
    EXPECT_EQ(cacheFiles(), QStringList());
}

TEST(OggVorbis, OneHelperServesManyHeadersAndIsReplacedAfterAFailure)
{
    OggHeaderReader reader(helper());
    const std::string mono =
        QFile::encodeName(oggFixture(QStringLiteral("many-mono"), 1, 0.5)).toStdString();
    const std::string stereo =
        QFile::encodeName(oggFixture(QStringLiteral("many-stereo"), 2, 1.0)).toStdString();
    const auto first = reader.read(mono);
    ASSERT_TRUE(first);
    const pid_t helperProcess = reader.processId();
    ASSERT_GT(helperProcess, 0);
    const auto second = reader.read(stereo);
    ASSERT_TRUE(second);
    EXPECT_EQ(reader.processId(), helperProcess);
    EXPECT_EQ(first->channels, 1);
    EXPECT_EQ(second->channels, 2);
    EXPECT_EQ(second->lengthInSamples, 44100u);

    const QString hostile = hostileFolder() + QStringLiteral("/null-deref-comment-alloc.ogg");
    EXPECT_FALSE(reader.read(QFile::encodeName(hostile).toStdString()));
    const auto after = reader.read(stereo);
    ASSERT_TRUE(after);
    EXPECT_NE(reader.processId(), helperProcess);
    EXPECT_EQ(after->lengthInSamples, 44100u);

    // A helper that died between files (its CPU limit, say) costs that file nothing.
    const pid_t died = reader.processId();
    ASSERT_EQ(kill(died, SIGKILL), 0);
    const auto afterDeath = reader.read(mono);
    ASSERT_TRUE(afterDeath);
    EXPECT_EQ(afterDeath->channels, 1);
    EXPECT_NE(reader.processId(), died);
}

TEST(OggVorbis, HelperRunsUnderSeccompWithLimits)
{
    OggHeaderReader reader(helper());
    ASSERT_TRUE(reader.read(
        QFile::encodeName(oggFixture(QStringLiteral("confined"), 1, 0.5)).toStdString()));
    const QString proc = QStringLiteral("/proc/%1/").arg(reader.processId());
    QFile status(proc + QStringLiteral("status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray statusText = status.readAll();
    EXPECT_TRUE(statusText.contains("\nSeccomp:\t2\n")) << statusText.toStdString();
    EXPECT_TRUE(statusText.contains("\nNoNewPrivs:\t1\n"));
    QFile limits(proc + QStringLiteral("limits"));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString limitsText = QString::fromUtf8(limits.readAll()).simplified();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory leaves no room for the limit; it caps allocations itself.
    const QString addressSpace = QStringLiteral("Max address space unlimited unlimited");
#else
    const QString addressSpace = QStringLiteral("Max address space 536870912 536870912");
#endif
    EXPECT_TRUE(limitsText.contains(addressSpace)) << limitsText.toStdString();
    EXPECT_TRUE(limitsText.contains(QStringLiteral("Max core file size 0 0")));
    EXPECT_TRUE(limitsText.contains(QStringLiteral("Max file size 0 0")));
    EXPECT_FALSE(limitsText.contains(QStringLiteral("Max cpu time unlimited")));
}

// A helper started ahead of need waits under its filter and limits before any source is there,
// and takes the CPU limit of the source it is sent.
TEST(OggVorbis, SpareHelperWaitsConfinedAndDecodesWhatItIsSent)
{
    const QString ogg = oggFixture(QStringLiteral("spare"), 2, 1.0);
    std::unique_ptr<OggDecodeStream::Spare> spare =
        OggDecodeStream::Spare::start(helper(), std::chrono::seconds(100));
    ASSERT_TRUE(spare);
    const QString proc = QStringLiteral("/proc/%1/").arg(spare->processId());
    auto procText = [&](const char* name) {
        QFile file(proc + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).simplified()
                                              : QString();
    };
    ASSERT_TRUE(
        waitFor([&] { return procText("status").contains(QStringLiteral("Seccomp: 2")); }, 10000))
        << procText("status").toStdString();
    EXPECT_TRUE(procText("limits").contains(QStringLiteral("Max cpu time 100 101")));

    UniqueFd source = OggDecoderProcess::openSource(QFile::encodeName(ogg).toStdString());
    const pid_t process = spare->processId();
    std::unique_ptr<OggDecodeStream> stream =
        OggDecodeStream::open(std::move(spare), source, std::chrono::seconds(7));
    ASSERT_TRUE(stream);
    EXPECT_FALSE(source) << "taken by the spare";
    EXPECT_TRUE(QString::fromUtf8([&] {
                    QFile limits(QStringLiteral("/proc/%1/limits").arg(process));
                    return limits.open(QIODevice::ReadOnly) ? limits.readAll() : QByteArray();
                }())
                    .simplified()
                    .contains(QStringLiteral("Max cpu time 7 8")));
    EXPECT_EQ(stream->channels(), 2);
    EXPECT_EQ(stream->statedFrames(), 44100);
    std::vector<float> chunk(static_cast<size_t>(2 * OggDecoderProtocol::maxChunkFrames));
    int64_t frames = 0;
    for (int64_t n; (n = stream->read(chunk.data())) > 0;)
        frames += n;
    EXPECT_EQ(frames, 44100);

    // A decode that may take more CPU than the spare was started with gets its own helper.
    std::unique_ptr<OggDecodeStream::Spare> small =
        OggDecodeStream::Spare::start(helper(), std::chrono::seconds(1));
    UniqueFd another = OggDecoderProcess::openSource(QFile::encodeName(ogg).toStdString());
    EXPECT_FALSE(OggDecodeStream::open(std::move(small), another, std::chrono::seconds(7)));
    EXPECT_TRUE(another) << "handed back";
}

// What a helper may send; only the well-formed stream ending in exit status 0 counts.
TEST(OggVorbis, MalformedDecoderOutputGivesAbsent)
{
    const QByteArray info = printfBytes(streamInfo(OggDecoderProtocol::Ok, 1, 44100, 0));
    const QByteArray oneFrame = printfBytes(word(1) + floatBytes(0.5f));
    const QByteArray end = printfBytes(word(0));
    const struct {
        const char* name;
        QByteArray script;
        bool decodes;
    } cases[] = {
        {"well-formed", info + "\n" + oneFrame + "\n" + end, true},
        {"crashes", "kill -SEGV $$", false},
        {"says-nothing", "exit 0", false},
        {"garbage", "printf 'hello, this is no header'", false},
        {"zero-channels", printfBytes(streamInfo(OggDecoderProtocol::Ok, 0, 44100, 0)), false},
        {"truncated-chunk", info + "\n" + printfBytes(word(2) + floatBytes(0.5f)), false},
        {"oversized-chunk",
         info + "\n" + printfBytes(word(40000)) + "\n/usr/bin/head -c 9000000 /dev/zero", false},
        {"no-end-marker", info + "\n" + oneFrame, false},
        {"bytes-after-end", info + "\n" + oneFrame + "\n" + end + "\nprintf x", false},
        {"fails-after-end", info + "\n" + oneFrame + "\n" + end + "\nexit 3", false},
    };
    const QString ogg = oggFixture(QStringLiteral("malformed"), 1, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        const QString fake = executableScript(QStringLiteral("fake-") + name, c.script);
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("fake-cache-") + name);
        OggDecodeCache cache(folder, QFile::encodeName(fake).toStdString(),
                             {std::chrono::seconds(5), std::chrono::milliseconds(0)});
        const std::optional<QString> cached = cache.decoded(ogg);
        EXPECT_EQ(cached.has_value(), c.decodes);
        if (cached) {
            const Pcm pcm = readWithSndfile(*cached);
            EXPECT_EQ(pcm.frames, 1);
            EXPECT_EQ(pcm.rate, 44100);
            ASSERT_EQ(pcm.samples.size(), 1u);
            EXPECT_EQ(pcm.samples[0], 0.5f);
        }
        EXPECT_EQ(cacheFiles(folder).filter(QStringLiteral("caf")),
                  c.decodes ? QStringList{QFileInfo(*cached).fileName()} : QStringList());
    }
}

TEST(OggVorbis, MalformedHeaderAnswersGiveAbsent)
{
    // The request is one byte on the socket, descriptor 0; answers go back the same way.
    const QByteArray request = "/usr/bin/head -c 1 >/dev/null\n";
    const QByteArray stay = " >&0\nexec /bin/sleep 600";
    const QByteArray answer = streamInfo(OggDecoderProtocol::Ok, 1, 44100, 44100);
    const struct {
        const char* name;
        QByteArray script;
        bool answers;
    } cases[] = {
        {"well-formed", request + printfBytes(answer) + stay, true},
        {"crashes", request + "kill -SEGV $$", false},
        {"garbage", request + "printf 'garbage'" + stay, false},
        {"short", request + printfBytes(answer.chopped(1)) + stay, false},
        {"long", request + printfBytes(answer + "x") + stay, false},
        {"refused",
         request + printfBytes(streamInfo(OggDecoderProtocol::CannotOpen, 1, 44100, 44100)) + stay,
         false},
    };
    const std::string ogg =
        QFile::encodeName(oggFixture(QStringLiteral("malformed-header"), 1, 0.5)).toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fake =
            executableScript(QStringLiteral("fake-headers-") + QString::fromUtf8(c.name), c.script);
        OggHeaderReader reader(QFile::encodeName(fake).toStdString());
        const auto header = reader.read(ogg);
        EXPECT_EQ(header.has_value(), c.answers);
        if (header) {
            EXPECT_EQ(header->channels, 1);
            EXPECT_EQ(header->sampleRate, 44100u);
            EXPECT_EQ(header->lengthInSamples, 44100u);
        }
    }
}

// The player's cache folder unable to take a file: a file where the folder should be, a full
// file system, a read-only one. The Ogg file still plays, read from its source as every other
// format is, and no part file is left behind. (As root permission bits stop nothing, so the
// failures are real ones: small and read-only tmpfs mounts where the test may mount.)
TEST(OggVorbis, AnOggFilePlaysFromItsSourceWhenTheCacheFolderCannotTakeIt)
{
    const QString folder = cacheFolder();
    QDir().mkpath(folder);
    const QByteArray mountPoint = QFile::encodeName(folder);
    const struct {
        const char* name;
        std::function<bool()> setUp;
        std::function<void()> tearDown;
    } cases[] = {
        {"a file where the folder should be",
         [&] {
             return QDir().rename(folder, folder + QStringLiteral(".aside")) &&
                    TestEnvironment::writeFile(folder, "not a folder");
         },
         [&] {
             QFile::remove(folder);
             QDir().rename(folder + QStringLiteral(".aside"), folder);
         }},
        {"a full file system",
         [&] { return mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") == 0; },
         [&] { umount2(mountPoint.constData(), MNT_DETACH); }},
        {"a read-only file system",
         [&] {
             return mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") == 0 &&
                    mount("tmpfs", mountPoint.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                          nullptr) == 0;
         },
         [&] { umount2(mountPoint.constData(), MNT_DETACH); }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Not yet in the cache.
        const QString ogg = oggFixture(QStringLiteral("no-cache-%1").arg(++index), 2, 1.0);
        if (!c.setUp()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << strerror(errno) << "\n";
            c.tearDown();
            continue;
        }
        const auto tearDown = qScopeGuard(c.tearDown);
        const Result<QString> cached = OggVorbis::decodedFile(ogg);
        EXPECT_FALSE(cached);
        EXPECT_EQ(cached.error(), AudioError::Write);

        auto file = AudioSource::openFile(ogg);
        ASSERT_TRUE(file) << file.errorText().toStdString();
        EXPECT_EQ((*file)->fileFormat().channelCount, 2);
        std::vector<float> chunk(2 * 8192);
        int64_t frames = 0;
        ReadResult read;
        while ((read = (*file)->readInterleaved(chunk.data(), 8192)).status == ReadStatus::Frames)
            frames += read.frames;
        EXPECT_NEAR(static_cast<double>(frames), 44100, 512);
        auto player = AudioSource::openPlayer(ogg, [] { return std::make_unique<NullOutput>(); });
        ASSERT_TRUE(player) << player.errorText().toStdString();
        EXPECT_NEAR((*player)->duration(), 1.0, 0.02);
        if (QFileInfo(folder).isDir()) {
            EXPECT_EQ(cacheFiles().filter(QStringLiteral("caf")), QStringList());
        }
    }
}

// The Ogg page in a file's first bytes, not its name, decides the Ogg way: Vorbis goes through
// the decode cache and Opus in Ogg through FFmpeg under any name, and every other format plays
// through FFmpeg also when it is named .ogg or .oga.
TEST(OggVorbis, TheFirstBytesNotTheNameDecideTheOggWay)
{
    emptyCacheFolder();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("misnamed"));
    ToneSpec spec;
    const QString source = tone(QStringLiteral("misnamed-source.wav"), spec);
    const struct {
        const char* content;
        QStringList args;
        int rate;
        bool vorbis;
    } contents[] = {
        {"wav", {"-c:a", "pcm_s16le", "-f", "wav"}, 44100, false},
        {"flac", {"-c:a", "flac", "-f", "flac"}, 44100, false},
        {"mp3", {"-c:a", "libmp3lame", "-f", "mp3"}, 44100, false},
        {"m4a", {"-c:a", "aac", "-f", "ipod"}, 44100, false},
        {"opus", {"-c:a", "libopus", "-f", "ogg"}, 48000, false},
        {"vorbis", {"-c:a", "libvorbis", "-f", "ogg"}, 44100, true},
    };
    for (const auto& content : contents) {
        for (const char* extension : {"ogg", "oga", "wav", "mp3", "flac"}) {
            const QString name = QStringLiteral("%1-named.%2").arg(content.content, extension);
            SCOPED_TRACE(name.toStdString());
            const QString file = folder + QLatin1Char('/') + name;
            ASSERT_TRUE(TestEnvironment::ffmpeg(source, content.args, file));
            const qsizetype cachedBefore = cacheFiles().size();
            EXPECT_EQ(OggVorbis::holdsVorbis(file), content.vorbis);
            const std::optional<AudioSource::Description> description = AudioSource::describe(file);
            ASSERT_TRUE(description);
            EXPECT_NEAR(description->seconds, 1.0, 0.05);
            auto opened = AudioSource::openFile(file);
            ASSERT_TRUE(opened) << opened.errorText().toStdString();
            EXPECT_EQ((*opened)->readRate(), content.rate);
            std::vector<float> chunk(2 * 8192);
            int64_t frames = 0;
            ReadResult read;
            while ((read = (*opened)->readInterleaved(chunk.data(), 8192)).status ==
                   ReadStatus::Frames)
                frames += read.frames;
            EXPECT_NEAR(static_cast<double>(frames) / content.rate, 1.0, 0.05);
            EXPECT_TRUE(
                AudioSource::openPlayer(file, [] { return std::make_unique<NullOutput>(); }));
            EXPECT_EQ(cacheFiles().size(), cachedBefore + (content.vorbis ? 1 : 0));
        }
    }
}
