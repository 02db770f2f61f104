#include "audiofile.h"

#include "audiofixtures.h"
#include "fileinfo.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

using namespace AudioFixtures;

namespace {

// One row of the format table. The last three numbers are exact expectations except for the
// length, where tolerance gives the permitted difference in frames and 0 demands equality.
struct FormatCase {
    // Also becomes the suffix of the generated test's name, so it must be unique and hold only
    // letters, digits and underscores: wav_5_1, not wav-5.1.
    const char* name;
    // A function instead of a path, so the file is made when its test runs and not while the suite
    // is being registered.
    std::function<QString()> make;
    double sampleRate;
    int channels;
    // 0 in the lossy rows, whose coded data has no sample depth of its own.
    int bits;
    int64_t frames;    // expected stated length
    int64_t tolerance; // lossy containers state their length only roughly
};

// Doubles as the source for the rows encoded by ffmpeg, which is why those expect 2.0 s of audio:
// 88200 frames at 44.1 kHz.
QString wav16Stereo()
{
    ToneSpec spec;
    spec.seconds = 2.0;
    return tone(QStringLiteral("s16.wav"), spec);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatCase. Without it a failure would print the raw bytes of the row.
void PrintTo(const FormatCase& formatCase, std::ostream* out)
{
    *out << formatCase.name;
}

// Carries no state; it exists to tie the parameterised test to the table instantiated below, and
// both must use this name.
class AudioFileFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AudioFileFormats, DescribesRateChannelsDepthAndLength)
{
    const FormatCase& c = GetParam();
    const QString file = c.make();
    // Separates a fixture that could not be made, for instance because an encoder is lacking, from
    // a file that AudioFile cannot open.
    ASSERT_TRUE(QFile::exists(file)) << c.name;
    auto opened = AudioFile::open(file);
    ASSERT_TRUE(opened) << c.name << ": " << opened.errorText().toStdString();
    const AudioFile& audio = **opened;
    EXPECT_EQ(audio.fileFormat().sampleRate, c.sampleRate);
    EXPECT_EQ(audio.fileFormat().channelCount, c.channels);
    EXPECT_EQ(audio.fileFormat().bitsPerSample, c.bits);
    EXPECT_NEAR(static_cast<double>(audio.length()), static_cast<double>(c.frames),
                static_cast<double>(c.tolerance));
}

// Format joins a libsndfile container with a sample encoding, as in SF_FORMAT_WAV |
// SF_FORMAT_PCM_24. A test that declares a local variable called spec hides this function for the
// rest of that scope.
ToneSpec spec(int rate, int channels, double seconds, int format)
{
    ToneSpec s;
    s.sampleRate = rate;
    s.channels = channels;
    s.seconds = seconds;
    s.format = format;
    return s;
}

// Expected frames are seconds times the rate of the finished file. The rows of one second
// therefore repeat their rate as the length, while those made from wav16Stereo last two seconds.
// The closing lambda turns each row's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Formats, AudioFileFormats,
    ::testing::Values(
        FormatCase{"wav16", wav16Stereo, 44100, 2, 16, 88200, 0},
        FormatCase{
            "wav24_96k",
            [] { return tone("s24.wav", spec(96000, 2, 1.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24)); },
            96000, 2, 24, 96000, 0},
        FormatCase{
            "wav_mono",
            [] { return tone("mono.wav", spec(22050, 1, 1.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16)); },
            22050, 1, 16, 22050, 0},
        FormatCase{
            "wav_5_1",
            [] { return tone("six.wav", spec(48000, 6, 1.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16)); },
            48000, 6, 16, 48000, 0},
        FormatCase{
            "aiff",
            [] { return tone("a.aiff", spec(44100, 2, 1.0, SF_FORMAT_AIFF | SF_FORMAT_PCM_16)); },
            44100, 2, 16, 44100, 0},
        FormatCase{"aifc",
                   [] {
                       return encoded(wav16Stereo(), "a.aifc", {"-c:a", "pcm_s16be", "-f", "aiff"});
                   },
                   44100, 2, 16, 88200, 0},
        FormatCase{
            "flac24",
            [] { return tone("a.flac", spec(48000, 2, 1.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24)); },
            48000, 2, 24, 48000, 0},
        FormatCase{
            "caf_float",
            [] { return tone("f.caf", spec(44100, 2, 1.0, SF_FORMAT_CAF | SF_FORMAT_FLOAT)); },
            44100, 2, 32, 44100, 0},
        FormatCase{"alac",
                   [] {
                       return encoded(wav16Stereo(), "alac.m4a", {"-c:a", "alac"});
                   },
                   44100, 2, 16, 88200, 0},
        FormatCase{
            "mp3",
            [] {
                // The tolerance of 2400 frames is about 54 ms, room for two MP3 frames of 1152
                // samples (2304) of encoder delay or padding.
                return encoded(wav16Stereo(), "a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
            },
            44100, 2, 0, 88200, 2400},
        FormatCase{"m4a_aac",
                   [] {
                       return encoded(wav16Stereo(), "a.m4a", {"-c:a", "aac", "-b:a", "128k"});
                   },
                   44100, 2, 0, 88200, 2400},
        FormatCase{"opus",
                   [] {
                       // Opus decodes at 48 kHz whatever the source rate, so two seconds of 44.1
                       // kHz input are expected as 96000 frames.
                       return encoded(wav16Stereo(), "a.opus", {"-c:a", "libopus"});
                   },
                   48000, 2, 0, 96000, 1000},
        FormatCase{"ogg_vorbis",
                   [] {
                       return encoded(wav16Stereo(), "a.ogg", {"-c:a", "libvorbis"});
                   },
                   44100, 2, 0, 88200, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// 1.5 s at 44.1 kHz is 66150 frames, slightly more than one 65536-frame request, so the loop has
// to join at least two reads without losing or repeating a frame.
TEST(AudioFile, ReadsBackExactlyTheSamplesThatWereWritten)
{
    const QString file = ramp(QStringLiteral("ramp.wav"), 44100, 2, 1.5);
    auto opened = AudioFile::open(file);
    ASSERT_TRUE(opened);
    AudioFile& audio = **opened;
    AudioBuffer buffer(2, 65536);
    int64_t frame = 0;
    // Counted and checked once at the end, since an expectation per sample could print up to
    // 132300 failures for a single shift.
    int64_t mismatches = 0;
    while (true) {
        const ReadResult result = audio.read(buffer, 65536);
        if (result.status != ReadStatus::Frames) {
            EXPECT_EQ(result.status, ReadStatus::EndOfStream);
            break;
        }
        for (int64_t i = 0; i < result.frames; ++i, ++frame) {
            // Narrowed to float because that is what the file stores; only then is an exact
            // comparison fair.
            const auto expected = static_cast<float>(rampSample(frame));
            mismatches += buffer.channel(0)[i] != expected;
            // The fixture negates odd channels, so swapped or duplicated channels show up as
            // mismatches too.
            mismatches += buffer.channel(1)[i] != -expected;
        }
    }
    // Without this count, a read that ended at once would leave mismatches at 0 and pass.
    EXPECT_EQ(frame, 66150);
    EXPECT_EQ(mismatches, 0);
    // After the end a read keeps saying so.
    EXPECT_EQ(audio.read(buffer, 10).status, ReadStatus::EndOfStream);
}

TEST(AudioFile, SeekLandsOnTheExactFrameInEveryDirection)
{
    // FLAC seeks through its own seek table and decodes from a block start: the dropped frames
    // must line up exactly.
    const QString file =
        ramp(QStringLiteral("ramp24.flac"), 44100, 2, 3.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    for (const QString& path : {ramp(QStringLiteral("ramp.wav"), 44100, 2, 1.5), file}) {
        auto opened = AudioFile::open(path);
        ASSERT_TRUE(opened);
        AudioFile& audio = **opened;
        std::vector<float> out(2 * 64);
        // The order makes the reader jump forwards, backwards, to the very start and forwards
        // again on one open file. The last target still leaves room for a full read in the shorter
        // file: 65000 + 64 is below 66150.
        for (int64_t target :
             {int64_t(54321), int64_t(12345), int64_t(0), int64_t(44100), int64_t(65000)}) {
            ASSERT_TRUE(audio.seek(target));
            EXPECT_EQ(audio.position(), target);
            ASSERT_EQ(audio.readInterleaved(out.data(), 64).status, ReadStatus::Frames);
            for (int64_t i = 0; i < 64; ++i) {
                // 24-bit FLAC quantises the ramp far below the 1e-5 step between frames.
                EXPECT_NEAR(out[static_cast<size_t>(2 * i)], rampSample(target + i), 1e-6)
                    << path.toStdString() << " target " << target << " frame " << i;
            }
        }
    }
}

// A lossy decoder's first frames after a jump lack what earlier frames carry over (MP3's bit
// reservoir, the transform's overlap; Opus's pre-skip at the start): a seek must still give,
// from its target on, what a read from the start gives there.
TEST(AudioFile, ALossySeekGivesWhatAReadFromTheStartGivesThere)
{
    // Six seconds are 264600 frames at 44.1 kHz and more at Opus's 48 kHz, so the furthest
    // comparison, ending at 200003 + 4096 = 204099, stays inside every file.
    ToneSpec spec;
    spec.seconds = 6.0;
    const QString source = tone(QStringLiteral("lossy-source.wav"), spec);
    struct Lossy {
        const char* name;
        QStringList args;
    };
    const Lossy cases[] = {
        {"seek128.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        // A pure tone at a low rate leans on the reservoir: silence for 0.2 s after a jump.
        {"seek32.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}},
        {"seek.m4a", {"-c:a", "aac", "-b:a", "128k"}},
        {"seek.opus", {"-c:a", "libopus", "-b:a", "96k"}},
    };
    // Spans several coded frames, so damage that begins after the first decoded block is caught as
    // well.
    constexpr int64_t compared = 4096;
    for (const Lossy& lossy : cases) {
        const QString file = encoded(source, QString::fromLatin1(lossy.name), lossy.args);
        // The reference: every sample of the file, interleaved, from one uninterrupted read.
        std::vector<float> whole;
        {
            // Opened in a scope of its own, so the seeks below start with a fresh decoder and not
            // one that has already run through the file.
            auto opened = AudioFile::open(file);
            ASSERT_TRUE(opened) << lossy.name;
            std::vector<float> chunk(2 * 4096);
            ReadResult read;
            // Appends just the frames delivered, because the rest of the chunk may still hold
            // samples of an earlier read.
            while ((read = (*opened)->readInterleaved(chunk.data(), 4096)).status ==
                   ReadStatus::Frames)
                whole.insert(whole.end(), chunk.begin(), chunk.begin() + 2 * read.frames);
        }
        auto opened = AudioFile::open(file);
        ASSERT_TRUE(opened) << lossy.name;
        AudioFile& audio = **opened;
        std::vector<float> out(2 * compared);
        // Near the start (inside the pre-roll and Opus's pre-skip), then forwards and back.
        for (int64_t target : {int64_t(1000), int64_t(200003), int64_t(54321)}) {
            ASSERT_TRUE(audio.seek(target)) << lossy.name;
            EXPECT_EQ(audio.position(), target) << lossy.name;
            ASSERT_EQ(audio.readInterleaved(out.data(), compared).frames, compared) << lossy.name;
            // Guards the indexing into whole below: frame target starts at element 2 * target, and
            // the comparison needs 2 * 4096 elements from there.
            ASSERT_LE(static_cast<size_t>(2 * (target + compared)), whole.size()) << lossy.name;
            // Keeping the largest difference gives one figure per target, which shows whether a
            // failure is a slight deviation or a missing tone.
            float worst = 0;
            for (size_t i = 0; i < out.size(); ++i)
                worst = std::max(worst, std::fabs(out[i] - whole[2 * target + i]));
            // Off by a whole tone (0.5) or silent before the pre-roll; AAC's noise filling
            // leaves about 1e-4.
            EXPECT_LT(worst, 1e-3) << lossy.name << " target " << target;
        }
    }
}

// The largest magnitude among the channels of each frame from frame `from` on, as a float read
// gives them.
std::vector<float> frameMagnitudes(const QString& file, int64_t from)
{
    // Returned empty when the file cannot be opened or the seek fails, so callers must check the
    // size before relying on it. Taking the magnitude over all channels reduces a frame to one
    // value that can be compared whatever the channel count.
    std::vector<float> magnitudes;
    auto opened = AudioFile::open(file);
    if (!opened || !(*opened)->seek(from))
        return magnitudes;
    AudioBuffer buffer((*opened)->fileFormat().channelCount, 4096);
    while ((*opened)->read(buffer, 4096).status == ReadStatus::Frames) {
        for (int64_t i = 0; i < buffer.frameLength(); ++i) {
            float largest = 0;
            for (int c = 0; c < buffer.channelCount(); ++c)
                largest = std::max(largest, std::fabs(buffer.channel(c)[i]));
            magnitudes.push_back(largest);
        }
    }
    return magnitudes;
}

// Reads that leave the frames where the decoder put them (its own format, planar or interleaved)
// hold the samples a float read gives, frame for frame, from the start or after a seek; float
// reads may follow them inside a decoded frame and the other way round.
TEST(AudioFile, UncopiedReadsHoldTheSamplesOfAFloatRead)
{
    const QString wav = ramp(QStringLiteral("ramp.wav"), 44100, 2, 1.5);
    const QString six = tone("six.wav", spec(48000, 6, 1.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const QString files[] = {
        wav, // float, interleaved
        ramp(QStringLiteral("ramp24.flac"), 44100, 2, 3.0,
             SF_FORMAT_FLAC | SF_FORMAT_PCM_24),                  // 32-bit planes
        encoded(wav, "ramp-s16.mka", {"-c:a", "pcm_s16le"}),      // 16-bit, interleaved
        encoded(six, "six-u8.mka", {"-c:a", "pcm_u8"}),           // 8-bit, six interleaved
        encoded(six, "six.m4a", {"-c:a", "aac", "-b:a", "256k"}), // float planes, 5.1
    };
    for (const QString& file : files) {
        for (const int64_t from : {int64_t(0), int64_t(12345)}) {
            SCOPED_TRACE(file.toStdString() + " from " + std::to_string(from));
            const std::vector<float> expected = frameMagnitudes(file, from);
            // Proves the reference was really read. Even the later start leaves enough: 66150 -
            // 12345 = 53805 frames of the short ramp and 48000 - 12345 = 35655 of the six-channel
            // tone.
            ASSERT_GT(expected.size(), 20000u);
            auto opened = AudioFile::open(file);
            ASSERT_TRUE(opened);
            AudioFile& audio = **opened;
            ASSERT_TRUE(audio.seek(from));
            AudioBuffer buffer(audio.fileFormat().channelCount, 4096);
            DecodedFrames frames;
            int64_t at = 0; // counted from `from`
            int64_t mismatches = 0;
            // Past the end of the reference this gives -1, which no magnitude can equal, so
            // surplus frames count as mismatches instead of reading out of bounds.
            auto expectedAt = [&](int64_t frame) {
                return frame < static_cast<int64_t>(expected.size())
                           ? expected[static_cast<size_t>(frame)]
                           : -1.0f;
            };
            // Cycles through a decoded read of up to 333 frames, a float read of up to 500 and a
            // decoded read of up to 5000. The small sizes are below AAC's 1024-sample frame, so
            // one kind of read has to continue where the other stopped inside it. All three share
            // the position in at.
            for (int step = 0;; ++step) {
                if (step % 3 == 1) {
                    const ReadResult result = audio.read(buffer, 500);
                    if (result.status != ReadStatus::Frames)
                        break;
                    for (int64_t i = 0; i < result.frames; ++i, ++at) {
                        float largest = 0;
                        for (int c = 0; c < buffer.channelCount(); ++c)
                            largest = std::max(largest, std::fabs(buffer.channel(c)[i]));
                        mismatches += largest != expectedAt(at);
                    }
                    continue;
                }
                const int64_t wanted = step % 3 == 0 ? 333 : 5000;
                const ReadResult result = audio.readDecoded(wanted, frames);
                if (result.status != ReadStatus::Frames)
                    break;
                EXPECT_EQ(result.frames, frames.frames);
                // A decoded read may deliver less than was asked for, so at advances by the frames
                // received and not by wanted.
                EXPECT_LE(frames.frames, wanted);
                // The range covers a single frame, i up to but not including i + 1, to match one
                // entry of the reference.
                for (int64_t i = 0; i < frames.frames; ++i, ++at)
                    mismatches += frames.largestMagnitude(i, i + 1, 0) != expectedAt(at);
            }
            // The loop stops at any status other than Frames, including a failure halfway, so the
            // total is what shows that the whole file was read.
            EXPECT_EQ(at, static_cast<int64_t>(expected.size()));
            EXPECT_EQ(mismatches, 0);
            EXPECT_EQ(audio.readDecoded(100, frames).status, ReadStatus::EndOfStream);
        }
    }
}

TEST(AudioFile, TruncatedFileReadsWhatItHasThenEnds)
{
    const QString whole = ramp(QStringLiteral("ramp.wav"), 44100, 2, 1.5);
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString cut = path(QStringLiteral("cut.wav"));
    // Half the bytes keep the complete header, which goes on stating the full length.
    ASSERT_TRUE(TestEnvironment::writeFile(cut, bytes.left(bytes.size() / 2)));
    auto opened = AudioFile::open(cut);
    ASSERT_TRUE(opened) << opened.errorText().toStdString();
    AudioBuffer buffer(2, 65536);
    int64_t frames = 0;
    ReadResult result;
    while ((result = (*opened)->read(buffer, 65536)).status == ReadStatus::Frames)
        frames += result.frames;
    EXPECT_EQ(result.status, ReadStatus::EndOfStream);
    // A frame takes 8 bytes, and halving a file with an N-byte header leaves 33075 - N/16 frames.
    // The 64 frames of tolerance therefore allow for a header of up to 1024 bytes.
    EXPECT_NEAR(static_cast<double>(frames), 66150 / 2.0, 64);
}

TEST(AudioFile, BadInputFailsWithAnError)
{
    const QString wav = ramp(QStringLiteral("ramp.wav"), 44100, 2, 1.5);
    QFile source(wav);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // Ends inside the format chunk: 12 bytes of RIFF header and 8 of chunk header leave 10 of a
    // body that needs at least 16.
    const QByteArray header = source.read(30);
    // Computed, not random, so each run tests the same bytes. The remainder is at most 250, which
    // means the byte 0xFF that starts an MP3 frame header cannot occur.
    QByteArray noise(20000, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + 13) % 251);

    // The garbled FLAC begins with the right signature, so it can be recognised by its first bytes
    // and has to be refused for what follows them.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty.wav", QByteArray()},
        {"notes.wav", QByteArray("these are not audio samples\n").repeated(100)},
        {"header-only.wav", header},
        {"garbled.mp3", noise},
        {"garbled.flac", QByteArray("fLaC") + noise},
    };
    for (const auto& c : cases) {
        const QString file = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(TestEnvironment::writeFile(file, c.bytes));
        auto opened = AudioFile::open(file);
        EXPECT_FALSE(opened) << c.name;
        if (!opened) {
            EXPECT_FALSE(opened.errorText().isEmpty()) << c.name;
        }
    }
    auto missing = AudioFile::open(path(QStringLiteral("missing.wav")));
    EXPECT_FALSE(missing);
    // A missing file must be distinguishable from an unreadable one by its code, not merely by its
    // text.
    EXPECT_EQ(missing.error(), AudioError::NotFound);
    EXPECT_FALSE(AudioFile::open(TestEnvironment::workDir())) << "a folder is not a file";
}

// Files that state no length at all are measured when they are opened, exactly.
TEST(AudioFile, LengthOfAFileThatStatesNoneIsMeasured)
{
    const int64_t frames = 33075; // 0.75 s of stereo at 44.1 kHz
    // The samples take 33075 * 4 = 132300 bytes, while the first header claims 1764000, ten
    // seconds' worth. In the FLAC header a total of 0 means unknown.
    const struct {
        const char* name;
        QString file;
    } cases[] = {
        {"a recording cut short: its data chunk runs past the end",
         craftedWave(QStringLiteral("cut-short.wav"), 44100, 2, frames, 4 * 441000)},
        {"a recording written as a stream: its data size says 0xFFFFFFFF",
         craftedWave(QStringLiteral("streamed.wav"), 44100, 2, frames, 0xFFFFFFFF)},
        {"a FLAC whose total says 0", flacStating(QStringLiteral("no-total.flac"), frames, 0)},
    };
    for (const auto& c : cases) {
        auto opened = AudioFile::open(c.file);
        ASSERT_TRUE(opened) << c.name << ": " << opened.errorText().toStdString();
        EXPECT_EQ((*opened)->length(), frames) << c.name;
        EXPECT_DOUBLE_EQ((*opened)->statedDuration(), 0.75) << c.name;
        // What the folder list shows.
        EXPECT_EQ(FileInfo(c.file).length, 0.75) << c.name;
        // Reading all frames after the open also shows that measuring the length left the file
        // positioned at its start.
        std::vector<float> out(2 * 65536);
        int64_t read = 0;
        ReadResult result;
        while ((result = (*opened)->readInterleaved(out.data(), 65536)).status ==
               ReadStatus::Frames)
            read += result.frames;
        EXPECT_EQ(read, frames) << c.name;
    }
}

// A header that overstates the length is believed until the reads meet the real end.
TEST(AudioFile, ReadsFindTheLengthTheFileHolds)
{
    const int64_t frames = 22050;
    // Eleven hours are 1746360000 frames and eighteen days 68584320000; the latter does not fit 32
    // bits, hence the wide literals.
    const struct {
        const char* name;
        QString file;
        int64_t stated;
    } cases[] = {
        {"a FLAC stating eleven hours",
         flacStating(QStringLiteral("eleven-hours.flac"), frames, 11ull * 3600 * 44100),
         11ll * 3600 * 44100},
        {"a CAF stating eighteen days",
         cafStating(QStringLiteral("eighteen-days.caf"), frames, 18ll * 86400 * 44100),
         18ll * 86400 * 44100},
    };
    for (const auto& c : cases) {
        auto opened = AudioFile::open(c.file);
        ASSERT_TRUE(opened) << c.name << ": " << opened.errorText().toStdString();
        AudioFile& audio = **opened;
        EXPECT_EQ(audio.length(), c.stated) << c.name;
        // Empty until a read has met the end, so callers can tell a length that was found from one
        // that was only stated.
        EXPECT_FALSE(audio.measuredLength()) << c.name;
        std::vector<float> out(2 * 4096);
        // The body is empty because only reaching the end matters here.
        while (audio.readInterleaved(out.data(), 4096).status == ReadStatus::Frames) {
        }
        EXPECT_EQ(audio.measuredLength(), frames) << c.name;
        // A seek past the real end finds nothing there and keeps what was found.
        audio.seek(c.stated / 2);
        EXPECT_EQ(audio.readInterleaved(out.data(), 4096).status, ReadStatus::EndOfStream)
            << c.name;
        EXPECT_EQ(audio.measuredLength(), frames) << c.name;
        // The failed jump must not leave the file stuck at its end: from frame 1000 there are
        // 21050 frames left, enough for a full read.
        ASSERT_TRUE(audio.seek(1000)) << c.name;
        EXPECT_EQ(audio.readInterleaved(out.data(), 4096).frames, 4096) << c.name;
    }
}

TEST(AudioFile, AFileFasterThanTheReadRateIsReadAtAWholeFractionOfIt)
{
    // The limit passed to open is 384000. 768000 and 705600 exceed it and are halved to 384000 and
    // 352800, while 96000 is below it and stays as it is.
    const struct {
        uint32_t rate;
        int expected;
    } cases[] = {{768000, 384000}, {705600, 352800}, {96000, 96000}};
    for (const auto& c : cases) {
        const auto frames = static_cast<int64_t>(c.rate); // one second
        const QString file =
            craftedWave(QStringLiteral("fast-%1.wav").arg(c.rate), c.rate, 2, frames);
        auto opened = AudioFile::open(file, 384000);
        ASSERT_TRUE(opened) << c.rate << ": " << opened.errorText().toStdString();
        AudioFile& audio = **opened;
        EXPECT_EQ(audio.fileFormat().sampleRate, c.rate) << "the file's own format";
        EXPECT_EQ(audio.readRate(), c.expected);
        EXPECT_EQ(audio.length(), c.expected) << c.rate;
        // The spare 4096 frames let a full-sized request start right at the expected end without
        // writing past the buffer.
        std::vector<float> out(2 * static_cast<size_t>(c.expected) + 2 * 4096);
        int64_t read = 0;
        ReadResult result;
        while ((result = audio.readInterleaved(out.data() + 2 * read, 4096)).status ==
               ReadStatus::Frames)
            read += result.frames;
        EXPECT_NEAR(static_cast<double>(read), c.expected, 64) << c.rate;
        // Skips the first quarter and measures the middle half, away from the edges where a rate
        // conversion has no neighbouring samples to work with.
        const float* middle = out.data() + 2 * (c.expected / 4);
        EXPECT_NEAR(toneAmplitude(middle, c.expected / 2, 2, c.expected, 1000), 0.5, 0.01)
            << c.rate;
        // A control frequency the file does not contain. Half a second holds 500 whole periods of
        // 1000 Hz and 685 of 1370 Hz, so the real tone does not leak into this measurement.
        EXPECT_LT(toneAmplitude(middle, c.expected / 2, 2, c.expected, 1370), 0.01) << c.rate;
        // Seeks count frames at the read rate.
        ASSERT_TRUE(audio.seek(c.expected / 2)) << c.rate;
        EXPECT_EQ(audio.position(), c.expected / 2);
        EXPECT_EQ(audio.readInterleaved(out.data(), 4096).frames, 4096) << c.rate;
    }
}

// A sample that is not a finite number where frame and channel say so, else a ramp value.
double scatteredNonFinite(int64_t frame, int channel)
{
    const int64_t k = frame * 2 + channel;
    if (k % 7 == 3)
        return std::numeric_limits<double>::quiet_NaN();
    if (k % 11 == 5)
        return std::numeric_limits<double>::infinity();
    if (k % 13 == 7 || frame == 44099)
        return -std::numeric_limits<double>::infinity();
    return rampSample(frame) * (channel ? -1 : 1);
}

// Samples that are not finite numbers (a broken or hostile float file) read as 0, whichever read
// takes them, so that nothing downstream plays them at full scale; every other sample reads as it
// was written.
TEST(AudioFile, SamplesThatAreNotFiniteNumbersReadAsZero)
{
    const auto nan = [](int64_t, int) { return std::numeric_limits<double>::quiet_NaN(); };
    const struct {
        const char* name;
        int format;
        std::function<double(int64_t, int)> sample;
    } cases[] = {
        {"all-nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, nan},
        {"scattered-nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, scatteredNonFinite},
        {"scattered-nan-double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, scatteredNonFinite},
        // Big-endian floats, which the decoder hands over packed.
        {"scattered-nan.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, scatteredNonFinite},
    };
    constexpr int64_t frames = 44100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToneSpec spec;
        spec.format = c.format;
        const QString file = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeTone(file, spec, c.sample));
        const auto expected = [&](int64_t frame, int channel) {
            const double value = c.sample(frame, channel);
            return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
        };
        auto planar = AudioFile::open(file);
        auto interleaved = AudioFile::open(file);
        ASSERT_TRUE(planar && interleaved);
        AudioBuffer buffer(2, 4096);
        std::vector<float> out(2 * 4096);
        int64_t at = 0;
        int64_t mismatches = 0;
        while ((*planar)->read(buffer, 4096).status == ReadStatus::Frames) {
            ASSERT_EQ((*interleaved)->readInterleaved(out.data(), 4096).frames,
                      buffer.frameLength());
            for (int64_t i = 0; i < buffer.frameLength(); ++i, ++at) {
                for (int channel = 0; channel < 2; ++channel) {
                    const float wanted = expected(at, channel);
                    mismatches += buffer.channel(channel)[i] != wanted;
                    mismatches += out[static_cast<size_t>(2 * i + channel)] != wanted;
                }
            }
        }
        EXPECT_EQ(at, frames);
        EXPECT_EQ(mismatches, 0);
    }
}

// One part of a joined stream: a tone of its own frequency at 0.5 on every channel.
QString part(const char* name, int rate, int channels, double frequency, const QStringList& codec)
{
    ToneSpec spec;
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.frequency = frequency;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const QString source =
        tone(QStringLiteral("part-%1-%2-%3.wav").arg(rate).arg(channels).arg(frequency), spec);
    return encoded(source, QString::fromLatin1(name), codec);
}

// Files joined end to end, byte for byte, as cat joins them.
QString joined(const QString& name, const QStringList& files)
{
    QByteArray bytes;
    for (const QString& file : files) {
        QFile in(file);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
        bytes += in.readAll();
    }
    const QString out = path(name);
    EXPECT_TRUE(TestEnvironment::writeFile(out, bytes));
    return out;
}

// Streams whose channels or rate change part-way, as files joined end to end leave them (cat
// stereo.mp3 mono.mp3, ADTS AAC alike, a chained Ogg stream read through FFmpeg): the whole
// stream is read, every frame in the channels and at the rate it starts with; a mono part sounds
// on every channel at its own level, a stereo part after a mono one is mixed down to its level.
TEST(AudioFile, AStreamWhoseChannelsOrRateChangeIsReadWholeInItsFirstLayout)
{
    const QStringList mp3{"-c:a", "libmp3lame", "-b:a", "128k"};
    const QStringList adts{"-c:a", "aac", "-b:a", "128k", "-f", "adts"};
    const QStringList vorbis{"-c:a", "libvorbis"};
    const struct {
        const char* name;
        QStringList parts;
        int channels;
        // FFmpeg's Ogg demuxer counts each chained link's time from its own start: a seek by
        // time cannot tell the links apart.
        bool seeks = true;
    } cases[] = {
        {"stereo-mono.mp3",
         {part("s44.mp3", 44100, 2, 440, mp3), part("m44.mp3", 44100, 1, 1000, mp3)},
         2},
        {"stereo-mono22.mp3",
         {part("s44.mp3", 44100, 2, 440, mp3), part("m22.mp3", 22050, 1, 1000, mp3)},
         2},
        {"mono-stereo.mp3",
         {part("m44b.mp3", 44100, 1, 440, mp3), part("s44b.mp3", 44100, 2, 1000, mp3)},
         1},
        {"stereo-mono.aac",
         {part("s44.aac", 44100, 2, 440, adts), part("m44.aac", 44100, 1, 1000, adts)},
         2},
        {"stereo-mono-chained.ogg",
         {part("s44.ogg", 44100, 2, 440, vorbis), part("m44.ogg", 44100, 1, 1000, vorbis)},
         2,
         false},
    };
    constexpr int rate = 44100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = joined(QString::fromLatin1(c.name), c.parts);
        auto opened = AudioFile::open(file);
        ASSERT_TRUE(opened) << opened.errorText().toStdString();
        AudioFile& audio = **opened;
        ASSERT_EQ(audio.fileFormat().channelCount, c.channels);
        ASSERT_EQ(audio.readRate(), rate);
        std::vector<float> whole;
        std::vector<float> chunk(static_cast<size_t>(c.channels) * 4096);
        ReadResult result;
        while ((result = audio.readInterleaved(chunk.data(), 4096)).status == ReadStatus::Frames)
            whole.insert(whole.end(), chunk.begin(), chunk.begin() + c.channels * result.frames);
        EXPECT_EQ(result.status, ReadStatus::EndOfStream);
        const auto frames = static_cast<int64_t>(whole.size()) / c.channels;
        // Two seconds, give or take each part's encoder delay and padding.
        EXPECT_NEAR(static_cast<double>(frames), 2.0 * rate, 4096);
        EXPECT_EQ(audio.measuredLength(), frames);
        // A tenth of a second from the middle of each part.
        for (const auto& [second, frequency, other] :
             {std::tuple{0.5, 440.0, 1000.0}, std::tuple{1.5, 1000.0, 440.0}}) {
            const float* middle = whole.data() + static_cast<int64_t>(second * rate) * c.channels;
            for (int channel = 0; channel < c.channels; ++channel) {
                EXPECT_NEAR(toneAmplitude(middle + channel, 4410, c.channels, rate, frequency), 0.5,
                            0.05)
                    << "at " << second << " s, channel " << channel;
                EXPECT_LT(toneAmplitude(middle + channel, 4410, c.channels, rate, other), 0.02)
                    << "at " << second << " s, channel " << channel;
            }
        }
        // A seek into the second part lands there, in the first part's layout.
        if (!c.seeks)
            continue;
        ASSERT_TRUE(audio.seek(int64_t(1.5 * rate)));
        EXPECT_EQ(audio.position(), int64_t(1.5 * rate));
        ASSERT_EQ(audio.readInterleaved(chunk.data(), 4096).status, ReadStatus::Frames);
        for (int channel = 0; channel < c.channels; ++channel)
            EXPECT_NEAR(toneAmplitude(chunk.data() + channel, 4096, c.channels, rate, 1000), 0.5,
                        0.05)
                << "after the seek, channel " << channel;
    }
}

} // namespace
