/*
 * Builds small audio files in the test work folder and checks what a FileInfo constructed from the
 * path reports about them. Waves and FLAC come straight from the tone writer, while Ogg, MP3 and
 * AAC are encoded from such a wave by oggenc or ffmpeg, so those tests need the tools to be
 * installed. The expectations fall into three grades: nothing known for a path that is no file,
 * the size alone for a file that cannot be played, and rate, bit depth, length and size for a
 * playable one. The fixtures share one folder, so their names must not clash.
 */
#include "fileinfo.h"

#include "audiofile.h"
#include "audioplayer.h"
#include "signaltone.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// Puts a whole record into a failure message, writing "absent" for an unset length so that it
// cannot be mistaken for a length of 0.
std::string describe(const FileInfo& info)
{
    std::ostringstream text;
    text << "{rate " << info.sampleRate << ", bits " << info.bitsPerSample << ", length ";
    if (info.length)
        text << *info.length;
    else
        text << "absent";
    text << ", size " << info.size << ", playable " << info.playable << "}";
    return text.str();
}

QString pathIn(const QString& name)
{
    return QDir(TestEnvironment::workDir()).filePath(name);
}

QString writeWave(const QString& name, int sampleRate, double seconds, int subtype)
{
    const QString path = pathIn(name);
    ToneSpec tone;
    tone.sampleRate = sampleRate;
    tone.seconds = seconds;
    tone.format = SF_FORMAT_WAV | subtype;
    // A helper that returns a value cannot use ASSERT_TRUE, which returns without one. A failed
    // write is recorded here and the path is still returned, so callers carry on with a file that
    // may not exist.
    EXPECT_TRUE(writeTone(path, tone)) << name.toStdString();
    return path;
}

// Ten seconds of a 44.1 kHz stereo tone, encoded by the reference Vorbis encoder.
QString writeOgg(const QString& name)
{
    const QString source =
        writeWave(QStringLiteral("ogg-source.wav"), 44100, 10.0, SF_FORMAT_PCM_16);
    const QString path = pathIn(name);
    EXPECT_EQ(TestEnvironment::run(QStringLiteral("oggenc"),
                                   {QStringLiteral("-Q"), QStringLiteral("-o"), path, source}),
              0);
    return path;
}

// Ogg pages carry a CRC-32 with polynomial 0x04c11db7, no reflection, over the whole page
// with the checksum field zeroed.
uint32_t oggChecksum(const QByteArray& page)
{
    uint32_t crc = 0;
    for (const char byte : page) {
        // Each byte enters at the top of the register and is shifted out highest bit first. For a
        // page of the single byte 0x01 the register starts at 0x01000000, reaches 0x80000000 after
        // seven shifts, and the eighth drops that bit and leaves 0x04c11db7.
        crc ^= static_cast<uint32_t>(static_cast<uint8_t>(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// Marks the last page as one on which no packet ends (granule position -1), so that the
// stream's length cannot be learned from its end although every packet is still there.
bool hideStreamLength(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();

    qsizetype page = 0;
    qsizetype lastPage = -1;
    // A page starts with 27 fixed bytes, the last of which counts the entries of the segment table
    // behind them. Checking for all 27 first keeps the read at offset 26 inside the array.
    while (page + 27 <= bytes.size() && bytes.mid(page, 4) == "OggS") {
        const int segments = static_cast<uint8_t>(bytes[page + 26]);
        if (page + 27 + segments > bytes.size())
            return false;
        // The body length is the sum of the table's entries. With three entries of 255, 255 and 10
        // the body is 520 bytes and the next page starts 27 + 3 + 520 = 550 bytes further on.
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i)
            body += static_cast<uint8_t>(bytes[page + 27 + i]);
        lastPage = page;
        page += 27 + segments + body;
    }
    // The walk must end exactly at the end of the file. It stops short at bytes that are no page
    // and overshoots when the last body is cut off; in both cases nothing is written.
    if (lastPage < 0 || page != bytes.size())
        return false;

    // Bytes 6 to 13 hold the granule position as a signed 64-bit number, so eight bytes of 0xff
    // make it -1.
    for (int i = 6; i < 14; ++i)
        bytes[lastPage + i] = static_cast<char>(0xff);
    // The old checksum has to be cleared before the new one is computed over the page. Without a
    // fresh one, readers would drop the page as damaged, and the test would be about corruption
    // instead of an unknown length.
    for (int i = 22; i < 26; ++i)
        bytes[lastPage + i] = 0;
    const uint32_t crc = oggChecksum(bytes.mid(lastPage, page - lastPage));
    // Stored lowest byte first: 0x04c11db7 would be written as b7 1d c1 04.
    for (int i = 0; i < 4; ++i)
        bytes[lastPage + 22 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    return TestEnvironment::writeFile(path, bytes);
}

// Nothing to learn: no size, no format, no length, not playable.
void expectNothingKnown(const FileInfo& info, const QString& what)
{
    EXPECT_EQ(info.size, -1) << what.toStdString();
    EXPECT_FALSE(info.playable) << what.toStdString();
    EXPECT_EQ(info.sampleRate, 0) << what.toStdString();
    EXPECT_EQ(info.bitsPerSample, 0) << what.toStdString();
    EXPECT_FALSE(info.length.has_value()) << what.toStdString();
}

TEST(FileInfo, MissingFileHasNothingKnown)
{
    for (const QString& name : {QStringLiteral("missing.wav"), QStringLiteral("missing.ogg")})
        expectNothingKnown(FileInfo(pathIn(name)), name);
}

TEST(FileInfo, FolderNamedLikeAudioHasNoSize)
{
    // The path exists and ends like a wave file, yet the record must equal that of a missing file.
    const QString path = TestEnvironment::makeFolder(QStringLiteral("folder.wav"));
    expectNothingKnown(FileInfo(path), path);
}

// Its size, even when that is nothing: 0 bytes is a size, not an unknown one.
TEST(FileInfo, TextOrEmptyFileWithAudioExtensionHasOnlyItsSize)
{
    for (const QString& name :
         {QStringLiteral("notes.wav"), QStringLiteral("notes.mp3"), QStringLiteral("notes.ogg"),
          QStringLiteral("empty.wav"), QStringLiteral("empty.flac")}) {
        const QString path = pathIn(name);
        // The name picks the contents: 0 bytes for the "empty" files, 842 for the others. Neither
        // holds an audio header, whatever the extension promises.
        const QByteArray contents =
            name.startsWith(QLatin1String("empty")) ? QByteArray() : QByteArray(842, 'x');
        ASSERT_TRUE(TestEnvironment::writeFile(path, contents));

        const FileInfo info(path);
        EXPECT_EQ(info.size, contents.size()) << name.toStdString();
        EXPECT_FALSE(info.playable) << name.toStdString();
        EXPECT_EQ(info.sampleRate, 0) << name.toStdString();
        EXPECT_EQ(info.bitsPerSample, 0) << name.toStdString();
        EXPECT_FALSE(info.length.has_value()) << name.toStdString();
    }
}

TEST(FileInfo, OggVorbisOfTenSecondsHasItsRateAndNoBitDepth)
{
    const QString path = writeOgg(QStringLiteral("tone.ogg"));
    const QString upper = pathIn(QStringLiteral("tone.OGA"));
    // The copy has the same bytes under another, upper-case extension, so both passes of the loop
    // must give the same results. QFile::copy does not overwrite, so tone.OGA must not exist
    // beforehand.
    ASSERT_TRUE(QFile::copy(path, upper));

    for (const QString& file : {path, upper}) {
        const FileInfo info(file);
        EXPECT_EQ(info.sampleRate, 44100) << describe(info);
        EXPECT_EQ(info.bitsPerSample, 0) << describe(info);
        ASSERT_TRUE(info.length.has_value()) << file.toStdString();
        EXPECT_DOUBLE_EQ(*info.length, 10.0);
        EXPECT_EQ(info.size, QFileInfo(file).size());
        EXPECT_GT(info.size, 0);
        EXPECT_TRUE(info.playable);
    }
}

TEST(FileInfo, OggVorbisOfUnknownStreamLengthIsNotPlayable)
{
    const QString path = writeOgg(QStringLiteral("endless.ogg"));
    ASSERT_TRUE(hideStreamLength(path));

    const FileInfo info(path);
    EXPECT_FALSE(info.playable) << describe(info);
    // The stream's first header still states 44100 Hz, but a file that is not playable is expected
    // to report no rate either, only its size.
    EXPECT_EQ(info.sampleRate, 0);
    EXPECT_FALSE(info.length.has_value());
    EXPECT_EQ(info.size, QFileInfo(path).size());
}

// One file and the record expected for it. A bitsPerSample of 0 stands for a lossy format without
// a bit depth, and length and tolerance are in seconds, where a tolerance of 0 demands the exact
// value.
struct FormatCase {
    const char* name;
    double sampleRate;
    int bitsPerSample;
    double length;
    double tolerance;
};

// Names each case in test listings by its file only.
void PrintTo(const FormatCase& formatCase, std::ostream* out)
{
    *out << formatCase.name;
}

class FileInfoFormats : public ::testing::TestWithParam<FormatCase> {};

// Creates the file a case names, so every name in the list of cases needs a branch here whose
// rate, depth and duration agree with that case.
QString makeFormatFixture(const QString& name)
{
    if (name == QLatin1String("pcm16.wav"))
        return writeWave(name, 44100, 10.0, SF_FORMAT_PCM_16);
    if (name == QLatin1String("pcm16-37800.wav"))
        return writeWave(name, 37800, 1.0, SF_FORMAT_PCM_16);
    if (name == QLatin1String("pcm24.wav"))
        return writeWave(name, 96000, 2.0, SF_FORMAT_PCM_24);
    // 0.4 seconds at 11025 Hz is a whole number of frames, 4410, so the length can be matched
    // without tolerance. Eight-bit samples in a wave file are unsigned, hence the U8 subtype.
    if (name == QLatin1String("pcm8.wav"))
        return writeWave(name, 11025, 0.4, SF_FORMAT_PCM_U8);
    if (name == QLatin1String("float32.wav"))
        return writeWave(name, 192000, 1.5, SF_FORMAT_FLOAT);
    // writeWave always sets the WAV container, so FLAC fills in its own ToneSpec.
    if (name == QLatin1String("lossless.flac")) {
        const QString path = pathIn(name);
        ToneSpec tone;
        tone.sampleRate = 48000;
        tone.seconds = 2.0;
        tone.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        EXPECT_TRUE(writeTone(path, tone));
        return path;
    }
    if (name == QLatin1String("lossy.mp3")) {
        const QString source =
            writeWave(QStringLiteral("mp3-source.wav"), 22050, 10.0, SF_FORMAT_PCM_16);
        const QString path = pathIn(name);
        EXPECT_TRUE(TestEnvironment::ffmpeg(source,
                                            {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                             QStringLiteral("-b:a"), QStringLiteral("64k")},
                                            path));
        return path;
    }
    ADD_FAILURE() << "no fixture named " << name.toStdString();
    return {};
}

TEST_P(FileInfoFormats, ReadsRateBitDepthAndLength)
{
    const QString path = makeFormatFixture(QString::fromUtf8(GetParam().name));
    // Stops a case whose fixture failed, including the empty path returned for an unknown name,
    // before its record is compared.
    ASSERT_TRUE(QFileInfo(path).isFile());

    const FileInfo info(path);
    EXPECT_EQ(info.sampleRate, GetParam().sampleRate) << describe(info);
    EXPECT_EQ(info.bitsPerSample, GetParam().bitsPerSample) << describe(info);
    ASSERT_TRUE(info.length.has_value());
    EXPECT_NEAR(*info.length, GetParam().length, GetParam().tolerance);
    EXPECT_EQ(info.size, QFileInfo(path).size());
    EXPECT_GT(info.size, 0);
    EXPECT_TRUE(info.playable);
}

INSTANTIATE_TEST_SUITE_P(
    FileInfo, FileInfoFormats,
    ::testing::Values(FormatCase{"pcm16.wav", 44100, 16, 10.0, 0.0},
                      FormatCase{"pcm16-37800.wav", 37800, 16, 1.0, 0.0},
                      FormatCase{"pcm24.wav", 96000, 24, 2.0, 0.0},
                      FormatCase{"pcm8.wav", 11025, 8, 0.4, 0.0},
                      FormatCase{"float32.wav", 192000, 32, 1.5, 0.0},
                      FormatCase{"lossless.flac", 48000, 24, 2.0, 0.0},
                      // Encoder delay and padding may add a frame or two of MP3.
                      FormatCase{"lossy.mp3", 22050, 0, 10.0, 0.1}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        // GoogleTest does not accept dots or dashes in the name of a parameterised test, so
        // "pcm16-37800.wav" becomes "pcm16_37800_wav". The results must stay distinct from one
        // another.
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '.' || c == '-')
                c = '_';
        return name;
    });

TEST(FileInfo, StreamWithoutStatedLengthTakesThePlayersDuration)
{
    const QString source =
        writeWave(QStringLiteral("adts-source.wav"), 44100, 10.0, SF_FORMAT_PCM_16);
    const QString path = pathIn(QStringLiteral("raw.aac"));
    ASSERT_TRUE(TestEnvironment::ffmpeg(source,
                                        {QStringLiteral("-c:a"), QStringLiteral("aac"),
                                         QStringLiteral("-f"), QStringLiteral("adts")},
                                        path));

    // Raw ADTS has no container that states a length: the reader knows none.
    {
        Result<std::unique_ptr<AudioFile>> file = AudioFile::open(path);
        ASSERT_TRUE(file) << file.errorText().toStdString();
        // Confirms the premise: if the reader did report a length, the comparison with the player
        // below would no longer show where the value came from. The inner scope closes the reader
        // before the player is created.
        ASSERT_LT((*file)->length(), 1);
    }
    Result<std::unique_ptr<AudioPlayer>> player = AudioPlayer::create(path);
    ASSERT_TRUE(player) << player.errorText().toStdString();
    const double duration = (*player)->duration();
    ASSERT_GT(duration, 0);

    const FileInfo info(path);
    ASSERT_TRUE(info.length.has_value()) << describe(info);
    EXPECT_DOUBLE_EQ(*info.length, duration);
    // The equality above would also hold if both were wrong by the same amount, so the duration is
    // checked against the ten seconds encoded as well. The margin leaves room for the encoder's
    // padding.
    EXPECT_NEAR(*info.length, 10.0, 0.25);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.bitsPerSample, 0);
    EXPECT_TRUE(info.playable);
}

// What a cache of records compares to tell whether a file changed.
TEST(FileInfo, UnchangedFileGivesEqualRecordsAndARewrittenOneAnother)
{
    const QString path = writeWave(QStringLiteral("same.wav"), 44100, 1.0, SF_FORMAT_PCM_16);
    const FileInfo first(path);
    const FileInfo second(path);
    // Two records with nothing known might be equal as well, so the comparison counts only once
    // the file is known to be playable.
    ASSERT_TRUE(first.playable);
    EXPECT_TRUE(first == second) << describe(first) << " vs " << describe(second);

    ASSERT_TRUE(QFile::remove(path));
    // The path and the one-second duration stay the same; the rate and the sample width change,
    // and the size of the file with them.
    writeWave(QStringLiteral("same.wav"), 48000, 1.0, SF_FORMAT_PCM_24);
    const FileInfo rewritten(path);
    EXPECT_FALSE(rewritten == first) << describe(rewritten);
    EXPECT_EQ(rewritten.sampleRate, 48000) << describe(rewritten);
    EXPECT_EQ(rewritten.bitsPerSample, 24) << describe(rewritten);
}

} // namespace
