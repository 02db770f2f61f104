/*
 * Decodes Ogg Vorbis files into CAF files in a cache folder and checks what comes out, what is
 * left on disk and how the helper process behaves. The OggVorbis calls work on the one cache
 * folder under the test HOME, so tests that count or plant files there empty it first;
 * OggDecodeCache and OggHeaderReader objects take a folder, a helper program or a time limit of
 * their own. Sources are made with oggenc or ffmpeg, and decoded samples are compared with
 * oggdec's. Shell scripts take the helper's place where it has to hang, die or answer wrongly.
 * Fixtures are reused by name within a run, so a new test needs names of its own.
 */
#include "oggvorbis.h"

#include "audiosource.h"
#include "cafwriter.h"
#include "descriptorpassing.h"
#include "eventwait.h"
#include "nulloutput.h"
#include "oggcachelock.h"
#include "oggdecodecache.h"
#include "oggdecoderprocess.h"
#include "oggdecodestream.h"
#include "oggfixtures.h"
#include "oggheaderreader.h"
#include "ogghelpertestsupport.h"
#include "regularfile.h"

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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // Made here so that the tests which plant files before any decode have a folder to put them
    // in.
    QDir().mkpath(cacheFolder());
    QDir folder(cacheFolder());
    // Hidden makes the listing include dot files, so leftovers of that kind go too. The lock file
    // stays: were it removed while a process holds it, the next process would lock a new file of
    // the same name and both would believe they own the folder.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name != QLatin1String(".lock"))
            folder.remove(name);
}

// libvorbis through oggdec: a decoder that shares no code with FFmpeg's. Its raw output is
// 16-bit, in Vorbis channel order, trimmed by the granule positions.
// (FFmpeg's decoders drop the last 256 frames of some short streams.)
std::vector<float> referenceDecode(const QString& ogg)
{
    // With -R oggdec writes bare samples and no WAV header, so the bytes can be read from offset
    // 0. When the file cannot be opened the result is empty, and a caller that compares lengths
    // fails there.
    const QString raw = ogg + QStringLiteral(".s16");
    TestEnvironment::run(QStringLiteral("oggdec"), {"-Q", "-R", "-o", raw, ogg});
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(bytes.size() / 2));
    // Two bytes make one sample, low byte first: 00 40 is 16384, and 16384 / 32768 gives 0.5.
    // Dividing by 32768 maps the lowest value, -32768, to exactly -1. An odd last byte is ignored
    // by the i + 1 test.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<float>(qFromLittleEndian<int16_t>(bytes.constData() + i)) /
                          32768.0f);
    return samples;
}

// Sets the access and the modification time alike. The ASSERT leaves only this function: after a
// failure the test is marked as failed but its caller goes on with the old times.
void setModified(const QString& file, time_t seconds, long nanoseconds = 0)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
}

// The same stream with the last page's granule position set to -1 ("no packet ends here"):
// the stream's length is then unknown, while every packet still decodes.
QString withoutFinalGranule(const QString& source, const QString& name)
{
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    // In an Ogg page header the granule position is the 8-byte field at offset 6, after the 4-byte
    // capture pattern, the version and the flags. Eight 0xff bytes read as -1 in a signed 64-bit
    // number.
    const QByteArray data = OggHelperTest::withPages(in.readAll(), [](char* page, bool last) {
        if (last)
            std::memset(page + 6, 0xff, 8);
    });
    const QString out = path(name);
    TestEnvironment::writeFile(out, data);
    return out;
}

// A shell command that writes exactly these bytes, in one write.
QByteArray printfBytes(const QByteArray& bytes)
{
    QByteArray command = "printf '";
    for (const char byte : bytes) {
        // Always three octal digits, so that a digit following the escape cannot be taken as part
        // of it: the bytes 1 and '1' become \001\061. Escaping every byte also lets the script
        // carry zero bytes, which a shell string cannot hold.
        const auto octal = QByteArray::number(static_cast<unsigned char>(byte), 8);
        command += "\\" + octal.rightJustified(3, '0');
    }
    return command + "'";
}

// The value in this machine's byte order, as two processes on one machine exchange it. On a
// little-endian machine word(1) is 01 00 00 00.
QByteArray word(uint32_t value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// The memory image of the struct, which a fake helper can send as its answer. The well-formed
// header case below shows that the reader takes such an image as a real one.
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

// One sine of frequency at 0.4 on every channel, encoded by oggenc.
QString oggTone(const QString& name, int channels, double seconds, int rate, double frequency)
{
    const QString ogg = path(name + QStringLiteral(".ogg"));
    // The name alone is the key: a second call with the same name but another length, rate or
    // frequency gets the first file back.
    if (QFile::exists(ogg))
        return ogg;
    const QString wav = path(name + QStringLiteral("-ogg-source.wav"));
    ToneSpec spec;
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.seconds = seconds;
    // The same tone on every channel, unlike oggFixture's. A mix-down to mono takes the mean of
    // the channels, and (0.4 + 0.4) / 2 is still 0.4, so the level can be checked after
    // conversion; different tones would each come out at half.
    spec.frequency = frequency;
    spec.amplitude = 0.4;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    EXPECT_TRUE(writeTone(wav, spec));
    EXPECT_EQ(TestEnvironment::run(QStringLiteral("oggenc"), {"-Q", "-q", "4", wav, "-o", ogg}), 0);
    return ogg;
}

// The files one after the other: a chained Ogg file, as `cat a.ogg b.ogg` makes.
QString chained(const QString& name, const QStringList& links)
{
    // Each link keeps its own header pages, so joining the bytes unchanged is enough to make a
    // chained stream.
    QByteArray bytes;
    for (const QString& link : links) {
        QFile file(link);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        bytes += file.readAll();
    }
    const QString out = path(name);
    TestEnvironment::writeFile(out, bytes);
    return out;
}

} // namespace

TEST(OggVorbis, HandlesOggAndOgaInAnyLetterCaseOnly)
{
    // The answer comes from the name. "/music/ogg" has the letters but no suffix, and "g.ogg.bak"
    // has the suffix in the middle, so a plain search for "ogg" in the path would fail here.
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
    // These are the well-known 64-bit FNV-1a results: the empty key gives the starting value
    // itself, and "a" is one round of xor and multiply. Another hash would give every source a new
    // name, and the files already in a user's cache would no longer be found.
    EXPECT_EQ(OggCacheName::nameForKey(QString()), QStringLiteral("cbf29ce484222325"));
    EXPECT_EQ(OggCacheName::nameForKey(QStringLiteral("a")), QStringLiteral("af63dc4c8601ec8c"));

    // The text becomes part of the cache key, so its form has to stay fixed: at least one digit
    // after the point (0 gives "0.0"), no more digits than the value needs, and an exponent of at
    // least two digits for very large and very small values.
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
        EXPECT_EQ(OggCacheName::secondsText(t.seconds), QString::fromUtf8(t.text)) << t.text;

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("names"));
    const QString file = folder + QStringLiteral("/song.ogg");
    TestEnvironment::writeFile(file, QByteArray(1234, 'x'));
    // The roundabout path below passes through this folder, so it leads to the same file on disk
    // as well as by its text.
    QDir().mkpath(folder + QStringLiteral("/sub"));
    setModified(file, 1700000000, 123000000);
    // Two spellings of one path have to share one key; otherwise the same song would be decoded
    // and stored once for each way of reaching it.
    const QString roundabout = folder + QStringLiteral("/./sub/../song.ogg");
    const QString expected = file + QStringLiteral("|1234|1700000000.123");
    EXPECT_EQ(OggCacheName::cacheKey(file), expected);
    EXPECT_EQ(OggCacheName::cacheKey(roundabout), expected);
    EXPECT_EQ(OggCacheName::cacheName(roundabout), OggCacheName::nameForKey(expected));
    // A missing file still has a key, with size 0 and time 0, and does not fail at this stage.
    EXPECT_EQ(OggCacheName::cacheKey(folder + QStringLiteral("/missing.ogg")),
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
        EXPECT_EQ(*cached, cacheFolder() + QLatin1Char('/') + OggCacheName::cacheName(ogg) +
                               QStringLiteral(".caf"));
        // By now the file is cached, so this call has to lead to the same path as the decode just
        // made.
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
                // The frame is copied first because it is rewritten in place: slot 1 takes the old
                // slot 2 and slot 2 the old slot 1, so without the copy slot 2 would read a value
                // already replaced. A frame a b c d e f becomes a c b f d e.
                float vorbis[6];
                std::copy_n(reference.begin() + static_cast<std::ptrdiff_t>(frame), 6, vorbis);
                for (size_t channel = 0; channel < 6; ++channel)
                    reference[frame + channel] = vorbis[vorbisIndex[channel]];
            }
        }
        // Fatal, because the loop below indexes the decoded samples by the reference's size and
        // would read past their end if fewer were decoded.
        ASSERT_EQ(pcm.frames * c.channels, static_cast<int64_t>(reference.size()));
        float worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, std::abs(pcm.samples[i] - reference[i]));
        // One 16-bit step is about 3.1e-5, so this allows some six steps for the reference's
        // rounding. Swapped channels or a shift by a frame differ by far more, since each channel
        // has its own tone at 0.4.
        EXPECT_LT(worst, 2e-4f);

        const std::optional<OggVorbis::Header> header = OggVorbis::header(ogg);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->channels, c.channels);
        EXPECT_EQ(header->sampleRate, c.rate);
        // The header is read without decoding, yet has to state exactly as many frames as the
        // decode yields.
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
    // Three full chunks hold 98304 frames, which leaves 1696 for the last. The count shows a lost
    // or repeated chunk, and the comparison below shows samples moved or damaged where two chunks
    // meet.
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
    // The key uses the source's time, not the cache file's, so the entry is still a hit. The time
    // is put far back so that a touch cannot be missed. Pruning goes by this time too: without the
    // touch a song in daily use could be dropped as the oldest.
    setModified(*first, 1000000000);

    const std::optional<QString> second = OggVorbis::decoded(ogg);
    ASSERT_EQ(second, first);
    struct stat after {};
    stat(QFile::encodeName(*second).constData(), &after);
    // Writing a new file and renaming it into place would give another inode, even with the same
    // name and content.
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
    // Only the fraction changes: the size and the whole seconds stay as they were. The key's time
    // goes from 1600000000.0 to 1600000000.5, so a key cut to whole seconds would return the old
    // decode here.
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
    // Not even a CAF file without frames may stay, since it would stand under this source's name
    // as a finished decode.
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
    // A valid Ogg container without Vorbis inside, so looking for Ogg pages alone is not enough to
    // refuse it.
    TestEnvironment::ffmpeg(oggFixture(QStringLiteral("opus-source"), 2, 0.5),
                            {"-c:a", "libopus", "-f", "ogg"}, opus);
    const QString directory = folder + QStringLiteral("/directory.ogg");
    QDir().mkpath(directory);
    // Opened as any other file, these would block (a FIFO nobody writes) or never end.
    const QString fifo = folder + QStringLiteral("/fifo.ogg");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString device = folder + QStringLiteral("/zero.ogg");
    // A link with an ordinary name that leads to a device: the file type has to be judged by what
    // the link leads to.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    for (const QString& file :
         {text, empty, opus, directory, fifo, device, folder + QStringLiteral("/missing.ogg")}) {
        EXPECT_FALSE(OggVorbis::decoded(file)) << file.toStdString();
        EXPECT_FALSE(OggVorbis::header(file)) << file.toStdString();
        // A path of another type passes through unchanged, but an .ogg name that cannot be decoded
        // has no playable file, so the caller gets nothing rather than the source path.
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
        // Opus decodes at 48000 Hz whatever went in, here a 44100 Hz source. The read rate
        // therefore has to come from the decoder, and the length check below divides by it.
        EXPECT_EQ((*opened)->readRate(), c.rate);
        AudioBuffer buffer((*opened)->fileFormat().channelCount, 4096);
        int64_t frames = 0;
        float largest = 0;
        // A read may also succeed with no frames, so the loop needs both tests to end. The largest
        // value of channel 0 is kept to tell real audio from silence or noise of the right length.
        while ((*opened)->read(buffer, 4096).status == ReadStatus::Frames &&
               buffer.frameLength() > 0) {
            for (int64_t f = 0; f < buffer.frameLength(); ++f)
                largest = std::max(largest, std::fabs(buffer.channel(0)[f]));
            frames += buffer.frameLength();
        }
        EXPECT_NEAR(static_cast<double>(frames) / c.rate, 1.5, 0.03);
        // The fixture's tones peak at 0.4.
        EXPECT_NEAR(largest, 0.4, 0.05);
        // NullOutput stands in for a sound device, so that opening a player works on a machine
        // without one.
        EXPECT_TRUE(AudioSource::openPlayer(file, [] { return std::make_unique<NullOutput>(); }));
    }
    EXPECT_TRUE(OggVorbis::holdsVorbis(source));
    EXPECT_EQ(cacheFiles(), QStringList());
}

// Links one after the other, of other channel counts and rates: every one is in the cache
// file, in the first link's layout and rate (mono copied to every channel, a mix-down to mono
// the mean), and the header states them all, from the cache and from the source.
TEST(OggVorbis, EveryLinkOfAChainedFileIsDecodedInTheFirstLinksFormat)
{
    // Both orders are tried because the first link sets the format: one case has to mix down and
    // lower the rate, the other has to spread mono over two channels and raise it.
    emptyCacheFolder();
    const QString mono = oggTone(QStringLiteral("link-mono"), 1, 1.0, 22050, 440);
    const QString stereo = oggTone(QStringLiteral("link-stereo"), 2, 2.0, 44100, 330);
    const struct {
        const char* name;
        QString first, second;
        int channels, rate;
        double secondFrequency;
    } cases[] = {
        {"mono-then-stereo.ogg", mono, stereo, 1, 22050, 330},
        {"stereo-then-mono.ogg", stereo, mono, 2, 44100, 440},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = chained(QString::fromLatin1(c.name), {c.first, c.second});
        const std::optional<OggVorbis::Header> header = OggVorbis::header(file);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->channels, c.channels);
        EXPECT_EQ(header->sampleRate, c.rate);
        // The second link counts at the first one's rate. Mono first gives 22050 + 44100 = 66150
        // frames, although the stereo link itself holds 88200; stereo first gives 88200 + 44100 =
        // 132300.
        EXPECT_EQ(header->frames, 3 * c.rate) << "one second and two";
        const std::optional<AudioSource::Description> description = AudioSource::describe(file);
        ASSERT_TRUE(description);
        EXPECT_DOUBLE_EQ(description->seconds, 3.0);

        const std::optional<QString> cached = OggVorbis::decoded(file);
        ASSERT_TRUE(cached);
        const Pcm pcm = readWithSndfile(*cached);
        ASSERT_EQ(pcm.channels, c.channels);
        ASSERT_EQ(pcm.rate, c.rate);
        ASSERT_EQ(pcm.frames, header->frames);
        // The first link as it is.
        const std::vector<float> reference = referenceDecode(c.first);
        // Strictly less: with only the first link decoded the sizes would be equal, and nothing
        // would be left to measure below.
        ASSERT_LT(reference.size(), pcm.samples.size());
        float worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, std::abs(pcm.samples[i] - reference[i]));
        EXPECT_LT(worst, 2e-4f);
        // The second one converted: its tone, at its level, on every channel, filling the rest
        // but the resampler's first and last moments.
        const auto firstFrames = static_cast<int64_t>(reference.size()) / c.channels;
        // A twentieth of a second, 1102 frames at 22050 Hz, is left out at both ends of the second
        // link.
        const int64_t margin = c.rate / 20;
        // The offset is counted in frames and multiplied by the channels, so the pointer lands on
        // the first channel of a frame; adding channel below then picks that channel, with the
        // channel count as the step. For mono first, count is 66150 - 22050 - 2204 = 41896 frames.
        const float* second = pcm.samples.data() + (firstFrames + margin) * c.channels;
        const int64_t count = pcm.frames - firstFrames - 2 * margin;
        for (int channel = 0; channel < c.channels; ++channel) {
            EXPECT_NEAR(
                toneAmplitude(second + channel, count, c.channels, c.rate, c.secondFrequency), 0.4,
                0.02)
                << channel;
        }
        if (c.channels == 2) {
            // Compared exactly and not within a tolerance: both channels are copies of one
            // converted signal.
            for (int64_t i = 0; i < count; ++i)
                ASSERT_EQ(second[2 * i], second[2 * i + 1]) << "mono on both channels";
        }
    }
    EXPECT_EQ(cacheFiles().filter(QStringLiteral("-part")), QStringList());
}

// A chained file the cache folder cannot take is read from its source, every link of it, with
// the length of them all (FFmpeg alone states one link's: 1.5 s of three for stereo then mono).
TEST(OggVorbis, AChainedFilePlaysFromItsSourceWhenTheCacheCannotTakeIt)
{
    const QString mono = oggTone(QStringLiteral("source-link-mono"), 1, 1.0, 22050, 440);
    const QString stereo = oggTone(QStringLiteral("source-link-stereo"), 2, 2.0, 44100, 330);
    const QString folder = cacheFolder();
    QDir().mkpath(folder);
    // The folder is moved aside, not emptied, so that what it holds is there again afterwards. A
    // plain file in its place stops the cache even when the tests run as root.
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".aside")));
    // Set up before the blocking file is written, so that it also runs when an ASSERT below leaves
    // the test. Without it later tests would find a file where their cache folder belongs. The
    // file has to go first, since the folder returns to the same path.
    const auto restore = qScopeGuard([&] {
        QFile::remove(folder);
        QDir().rename(folder + QStringLiteral(".aside"), folder);
    });
    ASSERT_TRUE(TestEnvironment::writeFile(folder, "not a folder"));
    const struct {
        const char* name;
        QStringList links;
        int channels, rate;
    } cases[] = {
        {"source-mono-then-stereo.ogg", {mono, stereo}, 1, 22050},
        {"source-stereo-then-mono.ogg", {stereo, mono}, 2, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = chained(QString::fromLatin1(c.name), c.links);
        auto opened = AudioSource::openFile(file);
        ASSERT_TRUE(opened) << opened.errorText().toStdString();
        EXPECT_EQ((*opened)->fileFormat().channelCount, c.channels);
        // The stated length is exact, 66150 or 132300 frames as for a cached decode, while the
        // count of frames actually read below is given some room.
        EXPECT_EQ((*opened)->length(), 3 * c.rate);
        std::vector<float> chunk(static_cast<size_t>(8192 * c.channels));
        int64_t frames = 0;
        ReadResult read;
        while ((read = (*opened)->readInterleaved(chunk.data(), 8192)).status == ReadStatus::Frames)
            frames += read.frames;
        EXPECT_NEAR(static_cast<double>(frames), 3 * c.rate, 1024);
        auto player = AudioSource::openPlayer(file, [] { return std::make_unique<NullOutput>(); });
        ASSERT_TRUE(player) << player.errorText().toStdString();
        EXPECT_NEAR((*player)->duration(), 3.0, 1e-6);
    }
}

TEST(OggVorbis, UnknownLengthGivesNoHeaderWhileDecodingStillWorks)
{
    emptyCacheFolder();
    const QString source = oggFixture(QStringLiteral("unknown-length-source"), 2, 1.0);
    ASSERT_TRUE(OggVorbis::header(source)) << "the unmodified stream has a length";
    const QString ogg = withoutFinalGranule(source, QStringLiteral("unknown-length.ogg"));
    // Unknown length gives no header at all, not one with 0 frames, so a caller cannot take the
    // song for an empty one.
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
        // Sixteen digits and .caf, the form of a real cache name, so that pruning takes these for
        // its own files. The times fall by 10 seconds a step: file 0 is the newest and file 11,
        // 110 seconds older, the oldest. The decode below makes thirteen, one too many.
        const QString file = folder + QStringLiteral("/%1.caf").arg(i, 16, 10, QLatin1Char('0'));
        TestEnvironment::writeFile(file, "caff");
        setModified(file, now - 1000 - 10 * i);
        complete << file;
    }
    // Another process decoding holds its name's lock while it writes the part file.
    const uint64_t writing = 0x0123456789abcdef;
    // The number is the first part file's name read as hexadecimal, so this lock covers that file.
    // The object has to live until the decode is over, since the lock is what sets that file apart
    // from the abandoned one.
    const OggCacheLock otherProcess = OggCacheLock::tryName(folder, writing);
    const QStringList others{folder + QStringLiteral("/0123456789abcdef-part.caf"),
                             folder + QStringLiteral("/notes.txt"),
                             folder + QStringLiteral("/upper.CAF")};
    const QString abandoned = folder + QStringLiteral("/fedcba9876543210-part.caf");
    // All of them get the same very old time, so age cannot explain which survive. The locked part
    // file stays for its lock, notes.txt and upper.CAF because they do not have the form of cache
    // files; the part file without a lock goes.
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
    const QString part = cacheFolder() + QLatin1Char('/') + OggCacheName::cacheName(ogg) +
                         QStringLiteral("-part.caf");
    // Junk under exactly the name this source's decode writes to, with no lock held on it. Were it
    // appended to or taken as finished, the cached file would not hold the 22050 frames of half a
    // second.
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
    // The filter finds "caf" in finished and in part files alike, and passes over other files the
    // cache may keep there, such as locks.
    EXPECT_EQ(cacheFiles(folder).filter(QStringLiteral("caf")), QStringList());

    // The same folder and the same source, so the same name: the failed attempt must leave nothing
    // that blocks or misleads this one.
    OggDecodeCache working(folder, helper());
    const std::optional<QString> cached = working.decoded(ogg);
    ASSERT_TRUE(cached);
    EXPECT_EQ(readWithSndfile(*cached).frames, 3 * 44100);
}

TEST(OggVorbis, WatchdogKillsAHangingHelper)
{
    const QString ogg = oggFixture(QStringLiteral("hang"), 1, 0.5);
    // exec puts sleep in the shell's place, so the process that gets killed is the one that hangs.
    // A shell would leave its sleep running as a child.
    const QString hanging =
        executableScript(QStringLiteral("hanging-decoder"), "exec /bin/sleep 600");
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("hang-cache"));
    OggDecodeCache cache(folder, QFile::encodeName(hanging).toStdString(),
                         {std::chrono::milliseconds(300), std::chrono::milliseconds(0)});
    EXPECT_FALSE(cache.decoded(ogg));
    EXPECT_EQ(cacheFiles(folder), QStringList());

    OggHeaderReader reader(QFile::encodeName(hanging).toStdString(),
                           std::chrono::milliseconds(300));
    // The opened file is a temporary that lives to the end of the whole expression, so its
    // descriptor stays valid during the read and is closed afterwards. The same form is used in
    // the other header tests.
    EXPECT_FALSE(reader.read(RegularFile::open(ogg).fd.get()));
    // After a failure no helper is kept, and the reader reports 0 until it starts another.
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
    // The text written above is 31 bytes long, so the blocking file was neither replaced nor
    // written to.
    EXPECT_EQ(QFileInfo(blocker).size(), 31);
}

TEST(OggVorbis, HostileFilesGiveAbsentWithoutHarmingThisProcess)
{
    emptyCacheFolder();
    const QStringList hostile =
        QDir(hostileFolder()).entryList({QStringLiteral("*.ogg")}, QDir::Files);
    // Without a count a wrong folder would give an empty list, and the loop would pass without
    // testing anything.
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
    // Only tested for being non-empty, so that new findings can be added to the folder without a
    // change here.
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
    const QString mono = oggFixture(QStringLiteral("many-mono"), 1, 0.5);
    const QString stereo = oggFixture(QStringLiteral("many-stereo"), 2, 1.0);
    const auto read = [&](const QString& file) {
        return reader.read(RegularFile::open(file).fd.get());
    };
    const auto first = read(mono);
    ASSERT_TRUE(first);
    // The process id shows whether a helper was reused: it has to stay the same across good files
    // and change once a file has brought the helper down.
    const pid_t helperProcess = reader.processId();
    ASSERT_GT(helperProcess, 0);
    const auto second = read(stereo);
    ASSERT_TRUE(second);
    EXPECT_EQ(reader.processId(), helperProcess);
    EXPECT_EQ(first->channels, 1);
    EXPECT_EQ(second->channels, 2);
    EXPECT_EQ(second->lengthInSamples, 44100u);

    const QString hostile = hostileFolder() + QStringLiteral("/null-deref-comment-alloc.ogg");
    EXPECT_FALSE(read(hostile));
    const auto after = read(stereo);
    ASSERT_TRUE(after);
    EXPECT_NE(reader.processId(), helperProcess);
    EXPECT_EQ(after->lengthInSamples, 44100u);

    // A helper that died between files (its CPU limit, say) costs that file nothing.
    const pid_t died = reader.processId();
    // The helper dies between two reads, so the loss can show only when the next file is sent. The
    // hostile file above cost its own read; here the next read has to succeed all the same,
    // through a new helper.
    ASSERT_EQ(kill(died, SIGKILL), 0);
    const auto afterDeath = read(mono);
    ASSERT_TRUE(afterDeath);
    EXPECT_EQ(afterDeath->channels, 1);
    EXPECT_NE(reader.processId(), died);
}

TEST(OggVorbis, HelperRunsUnderSeccompWithLimits)
{
    OggHeaderReader reader(helper());
    ASSERT_TRUE(
        reader.read(RegularFile::open(oggFixture(QStringLiteral("confined"), 1, 0.5)).fd.get()));
    const QString proc = QStringLiteral("/proc/%1/").arg(reader.processId());
    QFile status(proc + QStringLiteral("status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray statusText = status.readAll();
    // Mode 2 means that a seccomp filter is in force. The newlines and the tab tie the match to
    // this one line, as other lines of the status file begin with the same word.
    EXPECT_TRUE(statusText.contains("\nSeccomp:\t2\n")) << statusText.toStdString();
    EXPECT_TRUE(statusText.contains("\nNoNewPrivs:\t1\n"));
    QFile limits(proc + QStringLiteral("limits"));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    // The limits file pads its columns with runs of spaces. With each run reduced to one space, a
    // limit can be looked for as its name, soft value and hard value.
    const QString limitsText = QString::fromUtf8(limits.readAll()).simplified();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory leaves no room for the limit; it caps allocations itself.
    const QString addressSpace = QStringLiteral("Max address space unlimited unlimited");
#else
    // 512 MiB, or 512 * 1024 * 1024 bytes, as both the soft and the hard limit.
    const QString addressSpace = QStringLiteral("Max address space 536870912 536870912");
#endif
    EXPECT_TRUE(limitsText.contains(addressSpace)) << limitsText.toStdString();
    EXPECT_TRUE(limitsText.contains(QStringLiteral("Max core file size 0 0")));
    // A helper that only reads headers has nothing to write, so it may not make a file grow at
    // all. The decoding helper below gets the size of its output instead.
    EXPECT_TRUE(limitsText.contains(QStringLiteral("Max file size 0 0")));
    EXPECT_FALSE(limitsText.contains(QStringLiteral("Max cpu time unlimited")));
}

// A helper started ahead of need waits under its filter and limits before any source is there,
// takes the CPU limit of the source it is sent, and writes the frames itself into the file it is
// handed, no larger than it is allowed.
TEST(OggVorbis, SpareHelperWaitsConfinedAndDecodesWhatItIsSentIntoTheFileItIsGiven)
{
    const QString ogg = oggFixture(QStringLiteral("spare"), 2, 1.0);
    std::unique_ptr<OggDecodeStream::Spare> spare =
        OggDecodeStream::Spare::start(helper(), std::chrono::seconds(100));
    ASSERT_TRUE(spare);
    const QString proc = QStringLiteral("/proc/%1/").arg(spare->processId());
    // Gives an empty string when the process is gone, so the waits below go on and then fail
    // instead of stopping on an error. simplified() turns tabs into spaces too, hence "Seccomp: 2"
    // with a space here.
    auto procText = [&](const char* name) {
        QFile file(proc + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).simplified()
                                              : QString();
    };
    // start() may return before the helper has confined itself, so the test has to wait for the
    // filter before it looks at the limits.
    ASSERT_TRUE(
        waitFor([&] { return procText("status").contains(QStringLiteral("Seccomp: 2")); }, 10000))
        << procText("status").toStdString();
    EXPECT_TRUE(procText("limits").contains(QStringLiteral("Max cpu time 100 101")));

    UniqueFd source = RegularFile::open(ogg).fd;
    // The source is passed by reference and is emptied only on success. That is how the caller
    // knows whether it still has a descriptor to give to another helper.
    std::unique_ptr<OggDecodeStream> stream =
        OggDecodeStream::open(std::move(spare), source, std::chrono::seconds(7));
    ASSERT_TRUE(stream);
    EXPECT_FALSE(source) << "taken by the spare";
    // From 100 down to 7 seconds: a process may lower its own limits without privileges, but
    // cannot raise a hard limit again. A spare therefore has to start with at least as much as any
    // source it may be sent.
    EXPECT_TRUE(procText("limits").contains(QStringLiteral("Max cpu time 7 8")));
    EXPECT_EQ(stream->channels(), 2);
    EXPECT_EQ(stream->statedFrames(), 44100);

    const QString cached = path(QStringLiteral("spare-decoded.caf"));
    const std::unique_ptr<CafWriter> writer = CafWriter::create(cached, 44100, 2);
    ASSERT_TRUE(writer);
    // What the writer has put in the file so far, plus 44100 frames of 8 bytes (two channels of
    // 4-byte floats), 352800 bytes. This is the largest the file may become, and the limits check
    // below expects exactly this number.
    const int64_t size = writer->fileBytes() + 44100 * 8;
    ASSERT_TRUE(stream->writeInto(writer->descriptor(), size));
    EXPECT_TRUE(procText("limits").contains(QStringLiteral("Max file size %1 %1").arg(size)));
    int64_t frames = 0;
    // The helper writes the samples itself, so a chunk arrives here only as a number of frames,
    // which is passed on to the writer. Anything not above 0 ends the loop; a stream that broke
    // off early then shows in the sum.
    for (int64_t n; (n = stream->nextChunk()) > 0;) {
        ASSERT_TRUE(writer->appended(n));
        frames += n;
    }
    EXPECT_EQ(frames, 44100);
    ASSERT_TRUE(writer->finish());
    ASSERT_TRUE(writer->sync());
    const Pcm pcm = readWithSndfile(cached);
    const std::vector<float> reference = referenceDecode(ogg);
    ASSERT_EQ(pcm.samples.size(), reference.size());
    float worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(pcm.samples[i] - reference[i]));
    EXPECT_LT(worst, 2e-4f);

    // A decode that may take more CPU than the spare was started with gets its own helper.
    std::unique_ptr<OggDecodeStream::Spare> small =
        OggDecodeStream::Spare::start(helper(), std::chrono::seconds(1));
    UniqueFd another = RegularFile::open(ogg).fd;
    // The spare's hard limit is near 1 second and the decode asks for 7, which the helper could
    // not grant itself. The spare is given up, but the source has to remain with the caller.
    EXPECT_FALSE(OggDecodeStream::open(std::move(small), another, std::chrono::seconds(7)));
    EXPECT_TRUE(another) << "handed back";
}

// The helper dies with the player, not with the thread that started it (a fill's, a pool's):
// the parent a kernel tells of a parent's death is that thread. It checks too that its parent
// is still the player once it has asked to be told: one whose player died before is gone at
// once.
TEST(OggVorbis, AHelperLivesAsLongAsThePlayerAndNoLonger)
{
    const QString ogg = oggFixture(QStringLiteral("outlives-thread"), 1, 0.5);
    const auto confined = [](pid_t process) {
        return waitFor(
            [&] {
                QFile file(QStringLiteral("/proc/%1/status").arg(process));
                return file.open(QIODevice::ReadOnly) && file.readAll().contains("\nSeccomp:\t2\n");
            },
            10000);
    };
    // Declared outside the thread, so that the handle outlives it and only the thread's end could
    // bring the helper down.
    std::unique_ptr<OggDecodeStream::Spare> spare;
    // The thread ends once the helper has asked to be told of its parent's death.
    std::thread([&] {
        spare = OggDecodeStream::Spare::start(helper(), std::chrono::seconds(100));
        if (spare)
            confined(spare->processId());
    }).join();
    ASSERT_TRUE(spare);
    UniqueFd source = RegularFile::open(ogg).fd;
    const std::unique_ptr<OggDecodeStream> stream =
        OggDecodeStream::open(std::move(spare), source, std::chrono::seconds(7));
    ASSERT_TRUE(stream) << "the helper died with the thread that started it";
    EXPECT_EQ(stream->statedFrames(), 22050);

    // A player killed (kill -9) while its helper waits for work. The helper's socket stays open
    // (this process holds the player's end), so that only the player's death can end it.
    int report[2];
    // Sequenced packets keep the process id and the descriptor sent with it together as one
    // message. Close-on-exec keeps the helper from inheriting these sockets.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, report), 0);
    const pid_t player = fork();
    ASSERT_GE(player, 0);
    if (player == 0) {
        int requests[2], answers[2];
        // The forked child leaves with _exit here and below, so that it does not run the test
        // program's exit handlers or write its buffered output a second time.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, requests) != 0 ||
            pipe2(answers, O_CLOEXEC) != 0)
            _exit(1);
        std::unique_ptr<OggDecoderProcess> waiting;
        // Started on a thread that ends at once, as above, so what is tested below is the death of
        // the whole player and not of one thread.
        std::thread([&] {
            waiting = OggDecoderProcess::start(helper(), {"decode", "100", "ahead"}, requests[1],
                                               answers[1], UniqueFd(answers[0]));
        }).join();
        const pid_t started = waiting ? waiting->pid() : 0;
        // The id is 0 when the helper did not start, which the parent checks for. The packet
        // carries a duplicate of the player's end of the request socket, and that duplicate stays
        // open when the player is killed.
        sendDescriptor(report[1], requests[0], &started, sizeof started);
        pause();
        _exit(0);
    }
    ::close(report[1]);
    pid_t started = 0;
    iovec data{&started, sizeof started};
    // The buffer is read through cmsghdr pointers and so needs that type's alignment, which a
    // plain char array does not promise. CMSG_SPACE counts the header and padding as well as the
    // one descriptor.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // This process has closed its own copy of the sending end, so a player that failed early gives
    // 0 bytes here and the test fails instead of waiting for ever.
    ASSERT_EQ(recvmsg(report[0], &message, MSG_CMSG_CLOEXEC), ssize_t(sizeof started));
    ::close(report[0]);
    ASSERT_NE(CMSG_FIRSTHDR(&message), nullptr);
    int playersEnd = -1;
    // Copied byte by byte, since the data in a control message need not be aligned for an int.
    std::memcpy(&playersEnd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof playersEnd);
    const UniqueFd heldOpen(playersEnd);
    ASSERT_GT(started, 0);
    // The player may be killed only once the helper is ready. Killed sooner, it could die before
    // the helper has asked to be told, which is the other case, tested below.
    ASSERT_TRUE(confined(started)) << "the helper never got ready";
    ASSERT_EQ(kill(player, SIGKILL), 0);
    ASSERT_EQ(waitpid(player, nullptr, 0), player);
    // The helper is the player's child, not this process's, so waitpid cannot be used on it and
    // its end has to be watched for from outside.
    EXPECT_TRUE(waitFor([&] { return OggHelperTest::hasEnded(started); }, 10000))
        << "the helper outlived its player";

    // Told of a parent that is not its own (its player died before it could ask to be told).
    int socket[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, socket), 0);
    const UniqueFd ours(socket[0]), theirs(socket[1]);
    const pid_t orphan = fork();
    ASSERT_GE(orphan, 0);
    if (orphan == 0) {
        // The copy made by dup2 does not have the close-on-exec flag, so the helper starts with
        // the socket as descriptor 0, while the originals close at execve.
        dup2(theirs.get(), 0);
        const std::string program = helper();
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("decode"),
                              const_cast<char*>("10"), nullptr};
        // The child's real parent is this test process, so a parent id of 1 is wrong, as it would
        // be for a helper whose player died in between.
        char parent[] = "TOLVANE_OGG_PARENT=1";
        char* const environment[] = {parent, nullptr};
        execve(program.c_str(), argv, environment);
        _exit(127);
    }
    int exitStatus = 0;
    // The socket stays open: a helper that went on would wait for its source for ever.
    ASSERT_EQ(waitpid(orphan, &exitStatus, 0), orphan);
    // Status 2 is the helper's own refusal. It differs from 127, which means the program could not
    // be started, and from an end by a signal.
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 2) << exitStatus;
}

// What a helper may tell; only the well-formed stream, its frames in the file, ending in exit
// status 0 counts. The fakes read the player's requests (one packet each) and answer on the pipe;
// those that wrap the real helper change what it tells.
TEST(OggVorbis, MalformedDecoderOutputGivesAbsent)
{
    // Reading one byte uses up a whole request, because a sequenced-packet socket drops the rest
    // of a packet that was read only in part.
    const QByteArray request = "/usr/bin/head -c 1 >/dev/null\n";
    const QByteArray info = printfBytes(streamInfo(OggDecoderProtocol::Ok, 1, 44100, 0));
    const QByteArray real = "'" + QByteArray::fromStdString(helper()) + "' \"$@\"";
    // The first case is the control: it shows that a script around the real helper works, so the
    // refusals below come from what each fake does. A count of 1 followed by 0 claims a frame and
    // ends the stream with nothing in the file; head -c -4 drops the last four bytes, the closing
    // count.
    const struct {
        const char* name;
        QByteArray script;
        bool decodes;
    } cases[] = {
        {"well-formed", "exec " + real, true},
        {"crashes", "kill -SEGV $$", false},
        {"says-nothing", "exit 0", false},
        {"garbage", "printf 'hello, this is no header'", false},
        {"zero-channels",
         request + printfBytes(streamInfo(OggDecoderProtocol::Ok, 0, 44100, 0)) + "\n" + request,
         false},
        {"tells-of-frames-it-did-not-write",
         request + info + "\n" + request + printfBytes(word(1) + word(0)), false},
        {"oversized-chunk",
         request + info + "\n" + request +
             printfBytes(word(OggDecoderProtocol::maxChunkFrames + 1)),
         false},
        {"truncated-count", real + " | /usr/bin/head -c 22", false},
        {"no-end-marker", real + " | /usr/bin/head -c -4", false},
        {"bytes-after-end", real + "; printf x", false},
        {"fails-after-end", real + "; exit 3", false},
    };
    const QString ogg = oggFixture(QStringLiteral("malformed"), 1, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        const QString fake = executableScript(QStringLiteral("fake-") + name, c.script);
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("fake-cache-") + name);
        // The limit of 5 seconds ends a fake that leaves the player waiting for more, so such a
        // case fails in good time.
        OggDecodeCache cache(folder, QFile::encodeName(fake).toStdString(),
                             {std::chrono::seconds(5), std::chrono::milliseconds(0)});
        const std::optional<QString> cached = cache.decoded(ogg);
        EXPECT_EQ(cached.has_value(), c.decodes);
        if (cached) {
            EXPECT_EQ(readWithSndfile(*cached).frames, 22050);
        }
        // A refused decode leaves neither a finished nor a part file, as both names contain "caf";
        // an accepted one leaves exactly the file it returned.
        EXPECT_EQ(cacheFiles(folder).filter(QStringLiteral("caf")),
                  c.decodes ? QStringList{QFileInfo(*cached).fileName()} : QStringList());
    }
}

TEST(OggVorbis, MalformedHeaderAnswersGiveAbsent)
{
    // The request is one byte on the socket, descriptor 0; answers go back the same way.
    const QByteArray request = "/usr/bin/head -c 1 >/dev/null\n";
    // Joined to the end of a printf command, it sends that output to descriptor 0, the socket. The
    // sleep then keeps the helper alive, so a refusal is due to the answer and not to the helper's
    // exit.
    const QByteArray stay = " >&0\nexec /bin/sleep 600";
    const QByteArray answer = streamInfo(OggDecoderProtocol::Ok, 1, 44100, 44100);
    // An answer has to have exactly the expected size: one byte less and one byte more are both
    // refused. In the last case the size and the other fields are right and the status alone
    // decides.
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
    const QString ogg = oggFixture(QStringLiteral("malformed-header"), 1, 0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fake =
            executableScript(QStringLiteral("fake-headers-") + QString::fromUtf8(c.name), c.script);
        OggHeaderReader reader(QFile::encodeName(fake).toStdString());
        const auto header = reader.read(RegularFile::open(ogg).fd.get());
        EXPECT_EQ(header.has_value(), c.answers);
        if (header) {
            EXPECT_EQ(header->channels, 1);
            EXPECT_EQ(header->sampleRate, 44100u);
            // The source really holds 22050 frames, so this value can only have come from the
            // fake's answer.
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
    // Each setUp returns whether it could make its failure happen, as mounting needs rights the
    // test may lack. 64k is too small for the file: one second of stereo floats takes 44100 * 8 =
    // 352800 bytes, against 65536.
    const struct {
        const char* name;
        std::function<bool()> setUp;
        std::function<void()> tearDown;
    } cases[] = {
        {"a file where the folder should be",
         [&] {
             // The blocking file is written only if the folder was moved away; otherwise nothing
             // has changed.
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
             // Mounted writable first and then remounted read-only. If only the second step fails
             // the mount is still there, which is why the loop calls tearDown after a failed setUp
             // too.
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
            // Printed before tearDown runs, whose own calls could change errno.
            std::cout << "[ SKIPPED  ] " << c.name << ": " << strerror(errno) << "\n";
            c.tearDown();
            continue;
        }
        const auto tearDown = qScopeGuard(c.tearDown);
        const Result<QString> cached = OggVorbis::decodedFile(ogg);
        EXPECT_FALSE(cached);
        // The error names the writing as the cause, which tells a cache that cannot take the file
        // from a source that cannot be decoded.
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
        // In the first case the path is a file and there is nothing to list. In the others the
        // listing shows the fresh mount, which began empty, so files cached by other tests do not
        // count.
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
        // The same content under five names, right and wrong ones, so that a choice made by the
        // suffix would fail for at least one of them.
        for (const char* extension : {"ogg", "oga", "wav", "mp3", "flac"}) {
            const QString name = QStringLiteral("%1-named.%2").arg(content.content, extension);
            SCOPED_TRACE(name.toStdString());
            const QString file = folder + QLatin1Char('/') + name;
            ASSERT_TRUE(TestEnvironment::ffmpeg(source, content.args, file));
            const qsizetype cachedBefore = cacheFiles().size();
            EXPECT_EQ(OggVorbis::holdsVorbis(file), content.vorbis);
            const std::optional<AudioSource::Description> description = AudioSource::describe(file);
            ASSERT_TRUE(description);
            // The lossy encoders may pad the ends, so the length gets 0.05 seconds of room, 2205
            // frames at 44100 Hz.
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
            // The path is part of the key, so Vorbis adds one file for each of its five names
            // although the content is equal, and describing, opening and playing share that one.
            // The folder was emptied at the start, so the total stays at five, below the twelve
            // that pruning keeps, and the count cannot drop in between.
            EXPECT_EQ(cacheFiles().size(), cachedBefore + (content.vorbis ? 1 : 0));
        }
    }
}
