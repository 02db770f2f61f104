/*
 * Checks the short texts for a file's format, length and size, first from FileInfo values set by
 * hand and then from files written to disk. The tables hold the input and the exact text expected.
 * For the real files, makeFile writes the file that a case name stands for, FileInfo reads it, and
 * the three texts are compared with the row.
 */
#include "fileinfotext.h"

#include "signaltone.h"
#include "testenvironment.h"

#include <QDir>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

// The expected texts hold an en dash, which is several bytes in UTF-8, so they are decoded as
// UTF-8 and not as Latin-1.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// One hand-made input and its text, bits before the slash and whole kilohertz after it. Zero bits
// means the depth is unknown and shows as an en dash.
struct FormatCase {
    double sampleRate;
    int bitsPerSample;
    const char* text;
};

// Names each case in test listings by its input only.
void PrintTo(const FormatCase& formatCase, std::ostream* out)
{
    *out << formatCase.bitsPerSample << " bits at " << formatCase.sampleRate << " Hz";
}

class FormatTextTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextTable, ShowsBitsAndTruncatedKilohertz)
{
    FileInfo info;
    info.sampleRate = GetParam().sampleRate;
    info.bitsPerSample = GetParam().bitsPerSample;
    // A comparison with NaN is false, so that case counts as not playable. Infinity passes the
    // comparison, so there the empty text has to come from format looking at the rate itself.
    info.playable = info.sampleRate > 0;
    EXPECT_EQ(FileInfoText::format(info), text(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    FileInfoText, FormatTextTable,
    ::testing::Values(FormatCase{44100, 16, "16/44"}, FormatCase{96000, 24, "24/96"},
                      FormatCase{48000, 0, "\u2013/48"}, FormatCase{22050, 0, "\u2013/22"},
                      FormatCase{8000, 16, "16/8"},
                      // Truncated: rounding would give 38 and 45.
                      FormatCase{37800, 16, "16/37"}, FormatCase{44999.9, 32, "32/44"},
                      FormatCase{999, 8, "8/0"},
                      // No rate known: no format at all.
                      FormatCase{0, 16, ""}, FormatCase{-44100, 16, ""},
                      FormatCase{std::numeric_limits<double>::quiet_NaN(), 16, ""},
                      FormatCase{std::numeric_limits<double>::infinity(), 0, ""}));

TEST(FileInfoText, LengthAndSizeAreEmptyWhenUnknown)
{
    // A default FileInfo knows nothing, and each text is then empty.
    const FileInfo unknown;
    EXPECT_EQ(FileInfoText::format(unknown), QString());
    EXPECT_EQ(FileInfoText::length(unknown), QString());
    EXPECT_EQ(FileInfoText::size(unknown), QString());

    FileInfo known;
    // The length is cut to whole seconds: 187.9 is 3 minutes and 7.9 seconds, shown as 3:07, where
    // rounding would give 3:08.
    known.length = 187.9;
    known.size = 3400000;
    EXPECT_EQ(FileInfoText::length(known), text("3:07"));
    EXPECT_EQ(FileInfoText::size(known), text("3.4 MB"));
    // Zero is a known value and has a text of its own, unlike a value that was never set.
    known.length = 0;
    known.size = 0;
    EXPECT_EQ(FileInfoText::length(known), text("0:00"));
    EXPECT_EQ(FileInfoText::size(known), text("0 bytes"));
}

// A file name, which also picks the recipe in makeFile, and the texts expected for that file.
struct FileCase {
    const char* name;
    const char* format;
    const char* length;
    const char* size;
};

void PrintTo(const FileCase& fileCase, std::ostream* out)
{
    *out << fileCase.name;
}

// Real files of known size: 16-bit PCM is 4 bytes a stereo frame plus a 44-byte header.
QString makeFile(const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    ToneSpec tone;
    tone.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The name alone decides what is written. A name without a branch, such as missing.wav, writes
    // nothing, and the returned path then leads to no file.
    if (name == QLatin1String("cd.wav")) {
        // 65 seconds at 44100 Hz are 2866500 frames, so 11466000 bytes plus the header make
        // 11466044, shown as 11.5 MB.
        tone.seconds = 65.0;
        EXPECT_TRUE(writeTone(path, tone));
    } else if (name == QLatin1String("studio.flac")) {
        tone.sampleRate = 96000;
        tone.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        EXPECT_TRUE(writeTone(path, tone));
    } else if (name == QLatin1String("lossy.mp3") || name == QLatin1String("vorbis.ogg")) {
        tone.sampleRate = 22050;
        tone.seconds = 10.0;
        // The tone is written as WAV first, for example lossy.mp3.wav, and ffmpeg then encodes it
        // to the wanted path.
        const QString source = path + QStringLiteral(".wav");
        EXPECT_TRUE(writeTone(source, tone));
        const QString codec =
            name.endsWith(QLatin1String("mp3")) ? text("libmp3lame") : text("libvorbis");
        EXPECT_TRUE(TestEnvironment::ffmpeg(source, {QStringLiteral("-c:a"), codec}, path));
    } else if (name == QLatin1String("notes.wav")) {
        // These bytes are no audio, so the file has a size but neither format nor length.
        EXPECT_TRUE(TestEnvironment::writeFile(path, QByteArray(842, 'x')));
    }
    return path;
}

class FileTexts : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileTexts, CellTextsOfARealFile)
{
    const QString folder =
        TestEnvironment::makeFolder(QStringLiteral("texts-") + text(GetParam().name));
    // The file must exist before FileInfo looks at it, and it does because makeFile runs while the
    // argument is evaluated.
    const FileInfo info(makeFile(folder, text(GetParam().name)));
    EXPECT_EQ(FileInfoText::format(info), text(GetParam().format));
    EXPECT_EQ(FileInfoText::length(info), text(GetParam().length));
    const QString size = FileInfoText::size(info);
    // Comparing as std::string compares the characters; two plain char pointers would compare
    // addresses.
    if (std::string(GetParam().size) == "*")
        EXPECT_FALSE(size.isEmpty());
    else
        EXPECT_EQ(size, text(GetParam().size));
}

INSTANTIATE_TEST_SUITE_P(
    FileInfoText, FileTexts,
    // "*": a compressed file's size depends on the encoder; only that there is one counts.
    ::testing::Values(FileCase{"cd.wav", "16/44", "1:05", "11.5 MB"},
                      FileCase{"studio.flac", "24/96", "0:01", "*"},
                      FileCase{"lossy.mp3", "\u2013/22", "0:10", "*"},
                      FileCase{"vorbis.ogg", "\u2013/22", "0:10", "*"},
                      FileCase{"notes.wav", "", "", "842 bytes"},
                      FileCase{"missing.wav", "", "", ""}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so cd.wav
        // becomes cd_wav.
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '.')
                c = '_';
        return name;
    });

} // namespace
