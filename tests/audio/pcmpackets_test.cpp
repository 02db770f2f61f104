/*
 * Checks that PcmPackets, which reads PCM files in blocks, reports the same magnitudes as the
 * decoding read of AudioFile. A synthetic float WAV is converted with ffmpeg into several sample
 * formats and containers; each result is decoded once for reference, then walked in blocks and by
 * seeks. A second test feeds it files that open() must refuse. Generated files are kept under
 * names built from their parameters and reused.
 */
#include "audiofile.h"
#include "pcmpackets.h"

#include "audiofixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A float WAV whose frames differ from their neighbours, full scale of either sign among them.
QString floatSource(int channels, int64_t frames)
{
    const QString file =
        AudioFixtures::path(QStringLiteral("pcm-source-%1-%2.wav").arg(channels).arg(frames));
    if (!QFile::exists(file)) {
        ToneSpec spec;
        spec.channels = channels;
        spec.seconds = static_cast<double>(frames) / spec.sampleRate;
        spec.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        EXPECT_TRUE(writeTone(file, spec, [](int64_t frame, int channel) {
            // The remainder runs from 0 to 2000, so samples run from -1.0 to 1.0. Frame 0 gives
            // -1.0 on channel 0 and -0.989 on channel 1. As 37 and 2001 share no factor, a channel
            // repeats only after 2001 frames.
            return static_cast<double>((frame * 37 + channel * 11) % 2001 - 1000) / 1000.0;
        }));
    }
    return file;
}

QString converted(const char* codec, const char* extension, int channels, int64_t frames)
{
    const QString file = AudioFixtures::path(
        QStringLiteral("pcm-%1-%2-%3.%4").arg(codec).arg(channels).arg(frames).arg(extension));
    if (!QFile::exists(file)) {
        EXPECT_TRUE(TestEnvironment::ffmpeg(floatSource(channels, frames),
                                            {"-c:a", QString::fromLatin1(codec)}, file));
    }
    return file;
}

// Frame by frame, the largest finite magnitude of any channel, as the decoding read gives it.
std::vector<float> decodedMagnitudes(const QString& path)
{
    std::vector<float> magnitudes;
    auto file = AudioFile::open(path);
    EXPECT_TRUE(file);
    if (!file)
        return magnitudes;
    AudioBuffer buffer((*file)->fileFormat().channelCount, 4096);
    // Any status but Frames ends the loop, a failure as well as the end of the file, so callers
    // must check the size of the result.
    while ((*file)->read(buffer, buffer.frameCapacity()).status == ReadStatus::Frames) {
        for (int64_t i = 0; i < buffer.frameLength(); ++i) {
            float largest = 0;
            for (int c = 0; c < buffer.channelCount(); ++c) {
                const float v = std::fabs(buffer.channel(c)[i]);
                // NaN and infinities are passed over; a frame holding nothing else counts as 0.
                if (std::isfinite(v))
                    largest = std::max(largest, v);
            }
            magnitudes.push_back(largest);
        }
    }
    return magnitudes;
}

// The codec is ffmpeg's encoder name; the extension makes ffmpeg choose the container.
struct Kind {
    const char* codec;
    const char* extension;
    int channels;
};

const Kind kinds[] = {
    {"pcm_s16le", "wav", 2},  {"pcm_s24le", "wav", 6},  {"pcm_s32le", "wav", 1},
    {"pcm_f32le", "wav", 2},  {"pcm_f64le", "wav", 1},  {"pcm_u8", "wav", 2},
    {"pcm_s16be", "aiff", 1}, {"pcm_s24be", "aiff", 2}, {"pcm_s32be", "aiff", 2},
    {"pcm_f32be", "caf", 2},  {"pcm_f64be", "caf", 1},  {"pcm_s16le", "w64", 2},
    {"pcm_f32be", "au", 1},
};

TEST(PcmPackets, EveryBlockHoldsTheMagnitudesTheDecodingReadGives)
{
    // An odd count: the last block is a short one.
    constexpr int64_t frames = 44100 / 2 + 7;
    for (const Kind& kind : kinds) {
        const QString path = converted(kind.codec, kind.extension, kind.channels, frames);
        SCOPED_TRACE(path.toStdString());
        const std::vector<float> decoded = decodedMagnitudes(path);
        // W64 pads its data to 8 bytes, and the padding reads as a frame.
        const auto total = static_cast<int64_t>(decoded.size());
        ASSERT_GE(total, frames);
        // In the W64 case 22057 frames of 4 bytes make 88228, which is 4 short of a multiple of 8:
        // one more stereo frame.
        ASSERT_LE(total, frames + 1);
        const std::unique_ptr<PcmPackets> packets = PcmPackets::open(path);
        ASSERT_TRUE(packets);
        EXPECT_EQ(packets->channelCount(), kind.channels);
        // Frames in the blocks already compared, so frame i of the current block is decoded[pos +
        // i]. 22057 frames make 22 blocks of 997 and a last one of 123.
        int64_t pos = 0;
        // Blocks of a prime length, so that they start and end inside packets.
        for (int64_t len = 0; (len = packets->next(997)) > 0; pos += len) {
            // Must come before the comparisons, which would otherwise index past the end of
            // decoded.
            ASSERT_LE(pos + len, total);
            for (int64_t i = 0; i < len; ++i)
                ASSERT_EQ(packets->largestMagnitude(i, i + 1, 0), decoded[pos + i]) << pos + i;
            const float whole =
                *std::max_element(decoded.begin() + pos, decoded.begin() + pos + len);
            ASSERT_EQ(packets->largestMagnitude(0, len, 0), whole) << pos;
        }
        EXPECT_EQ(pos, total);
        // The peak comes from -1.0, which integer samples hold exactly; +1.0 does not fit in 16
        // bits, where the top is 32767/32768.
        EXPECT_EQ(*std::max_element(decoded.cbegin(), decoded.cend()), 1.0f);

        // The walk has reached the end, so these seeks also go backwards. Magnitude indices count
        // from the block next() just gave, hence 0 and not frame.
        for (const int64_t frame : {int64_t(0), int64_t(12345), frames - 1}) {
            ASSERT_TRUE(packets->seek(frame)) << frame;
            ASSERT_EQ(packets->next(1), 1);
            EXPECT_EQ(packets->largestMagnitude(0, 1, 0), decoded[frame]) << frame;
        }
    }
}

TEST(PcmPackets, WhatADecoderOrARemixWouldChangeIsNotTaken)
{
    // The first test accepts this same kind of WAV, so a refusal of the FLAC and ADPCM copies is
    // due to their coding.
    const QString wav = converted("pcm_s16le", "wav", 2, 4000);
    const QString flac = AudioFixtures::path(QStringLiteral("pcm-not.flac"));
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {}, flac));
    const QString adpcm = AudioFixtures::path(QStringLiteral("pcm-not-adpcm.wav"));
    ASSERT_TRUE(TestEnvironment::ffmpeg(wav, {"-c:a", "adpcm_ima_wav"}, adpcm));
    // Six channels as AIFF lays them out (side, not back): the decoding read remixes them.
    const QString sides = converted("pcm_s16be", "aiff", 6, 4000);
    const QString text = AudioFixtures::path(QStringLiteral("pcm-not-text.wav"));
    ASSERT_TRUE(TestEnvironment::writeFile(text, "RIFF and nothing else"));
    for (const QString& path : {flac, adpcm, sides, text, QStringLiteral("/nonexistent.wav")})
        EXPECT_FALSE(PcmPackets::open(path)) << path.toStdString();
}

} // namespace
