/*
 * Writes frames through a CAF writer's raw descriptor and judges the file by its size, its header
 * bytes and what AudioFile reads back. The order is create, reserve, a write and a matching
 * appended call for each block, then finish and sync. completeFrames takes only the path, so it
 * shows what the file itself tells: the frame count after a good finish, nothing after a refusal.
 */
#include "cafwriter.h"

#include "audiofile.h"
#include "audiofixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

using namespace AudioFixtures;

TEST(CafWriter, WritesLittleEndianFloatThatReadsBackExactly)
{
    const QString file = path(QStringLiteral("written.caf"));
    auto writer = CafWriter::create(file, 48000, 3);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->reserve(5000));
    // As the decoder helper appends them: through the descriptor, then noted.
    std::vector<float> block(3 * 1000);
    for (int chunk = 0; chunk < 5; ++chunk) {
        for (int i = 0; i < 1000; ++i)
            for (int c = 0; c < 3; ++c)
                block[static_cast<size_t>(i * 3 + c)] =
                    static_cast<float>(rampSample(chunk * 1000 + i) * (c + 1) / 3);
        // 3 channels times 1000 frames times 4 bytes is 12000 bytes; after a short write the count
        // passed to appended would be untrue, so the test stops there.
        const auto bytes = static_cast<ssize_t>(block.size() * sizeof(float));
        ASSERT_EQ(::write(writer->descriptor(), block.data(), static_cast<size_t>(bytes)), bytes);
        ASSERT_TRUE(writer->appended(1000));
    }
    EXPECT_EQ(QFile(file).size(), writer->fileBytes()) << "space set aside is no part of it";
    ASSERT_TRUE(writer->finish());
    ASSERT_TRUE(writer->sync());
    EXPECT_EQ(CafWriter::completeFrames(file), 5000);

    // The description chunk: 'caff' header, 'desc', size, rate, 'lpcm', flags (big-endian);
    // flag 1 is float, flag 2 little-endian.
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray head = raw.read(40);
    EXPECT_EQ(head.mid(0, 4), QByteArray("caff"));
    EXPECT_EQ(head.mid(8, 4), QByteArray("desc"));
    EXPECT_EQ(head.mid(28, 4), QByteArray("lpcm"));
    // The flags fill bytes 32 to 35, highest first, so both bits tested lie in byte 35.
    const auto flags = static_cast<uint8_t>(head[35]);
    EXPECT_EQ(flags & 3, 3);

    auto opened = AudioFile::open(file);
    ASSERT_TRUE(opened) << opened.errorText().toStdString();
    AudioFile& audio = **opened;
    EXPECT_EQ(audio.fileFormat().sampleRate, 48000);
    EXPECT_EQ(audio.fileFormat().channelCount, 3);
    EXPECT_EQ(audio.length(), 5000);
    AudioBuffer buffer(3, 8000);
    ASSERT_EQ(audio.read(buffer, 8000).frames, 5000);
    // Exact equality can be asked for because the expected value repeats the expression that
    // filled the blocks, with i running on across all five chunks.
    for (int i = 0; i < 5000; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(buffer.channel(c)[i], static_cast<float>(rampSample(i) * (c + 1) / 3)) << i;
}

// The frames come from another process: what it says it wrote must be what the file holds.
TEST(CafWriter, FramesNotInTheFileOrBeyondThoseNotedAreRefused)
{
    const float frame[2] = {0.25f, -0.25f};
    const struct {
        const char* name;
        int written; // frames put in the file
        int noted;   // frames said to be there
    } cases[] = {{"fewer written than noted", 1, 2}, {"more written than noted", 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("claimed.caf"));
        auto writer = CafWriter::create(file, 44100, 2);
        ASSERT_TRUE(writer);
        for (int i = 0; i < c.written; ++i)
            ASSERT_EQ(::write(writer->descriptor(), frame, sizeof frame), ssize_t(sizeof frame));
        // Either step may refuse, and finish is not called once appended has. In the first case
        // the file holds 8 bytes of audio while two frames, 16 bytes, are claimed.
        const bool noted = writer->appended(c.noted);
        EXPECT_FALSE(noted && writer->finish());
        EXPECT_FALSE(CafWriter::completeFrames(file));
    }
}

TEST(CafWriter, RefusesWhatItCannotWrite)
{
    // Each call spoils one argument only: the folder, the channel count, then the rate.
    EXPECT_FALSE(CafWriter::create(path(QStringLiteral("no/such/folder/x.caf")), 44100, 2));
    EXPECT_FALSE(CafWriter::create(path(QStringLiteral("zero.caf")), 44100, 0));
    EXPECT_FALSE(CafWriter::create(path(QStringLiteral("norate.caf")), 0, 2));
}
