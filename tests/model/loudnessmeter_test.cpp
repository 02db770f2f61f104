#include "loudnessmeter.h"

#include "audiobuffer.h"
#include "audiofile.h"
#include "audiosource.h"

#include "libebur128reference.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

// A whole file as the player decodes it.
struct Decoded {
    std::optional<AudioBuffer> samples;
    int rate = 0;
};

Decoded decode(const QString& path)
{
    auto opened = AudioSource::openFile(path);
    if (!opened)
        return {};
    const int channels = (*opened)->fileFormat().channelCount;
    Decoded result;
    result.rate = (*opened)->readRate();
    constexpr int64_t chunkFrames = 65536;
    AudioBuffer chunk(channels, chunkFrames);
    result.samples.emplace(channels, (*opened)->length() + chunkFrames);
    int64_t at = 0;
    while ((*opened)->read(chunk, chunkFrames).status == ReadStatus::Frames &&
           chunk.frameLength() > 0 && at + chunk.frameLength() <= result.samples->frameCapacity()) {
        for (int c = 0; c < channels; ++c)
            std::copy_n(chunk.channel(c), chunk.frameLength(), result.samples->channel(c) + at);
        at += chunk.frameLength();
    }
    result.samples->setFrameLength(at);
    return result;
}

// libebur128's integrated loudness of the same samples (its default channel map weighs up to
// six channels as BS.1770 does).
double libebur128Loudness(const AudioBuffer& samples, int rate)
{
    std::vector<const float*> channels;
    for (int c = 0; c < samples.channelCount(); ++c)
        channels.push_back(samples.channel(c));
    const Ebur128Ptr state = libebur128Fed(channels, samples.frameLength(), rate, EBUR128_MODE_I);
    if (!state)
        return NAN;
    double loudness = NAN;
    EXPECT_EQ(ebur128_loudness_global(state.get(), &loudness), EBUR128_SUCCESS);
    return loudness;
}

QString generated(const QString& name, const QString& graph)
{
    static const QString folder = TestEnvironment::makeFolder(QStringLiteral("meter"));
    const QString path = QDir(folder).filePath(name);
    if (!QFileInfo::exists(path)) {
        EXPECT_EQ(
            TestEnvironment::run(QStringLiteral("ffmpeg"), {"-y", "-v", "error", "-filter_complex",
                                                            graph, "-c:a", "pcm_f32le", path}),
            0);
    }
    return path;
}

} // namespace

// The same samples through libebur128 and through the meter, whole and cut in two parts at a
// frame inside a 100 ms segment, during a loud passage, the second part settled on the frames
// before it as the player's second reader does.
TEST(LoudnessMeter, AgreesWithLibebur128WithinAHundredthOfALoudnessUnitWholeOrInParts)
{
    const struct {
        const char* name;
        const char* graph;
    } cases[] = {
        {"stereo.wav", "anoisesrc=d=10:c=pink:a=0.25:r=44100:seed=11[l];sine=f=440:d=10:r=44100[r];"
                       "[l][r]join=inputs=2:channel_layout=stereo,"
                       "volume='if(between(t,4.6,5.4),1,0.05)':eval=frame"},
        {"surround.wav", "anoisesrc=d=10:c=white:a=0.2:r=48000:seed=1[a];"
                         "anoisesrc=d=10:c=pink:a=0.3:r=48000:seed=2[b];"
                         "anoisesrc=d=10:c=brown:a=0.4:r=48000:seed=3[c];"
                         "anoisesrc=d=10:c=pink:a=0.9:r=48000:seed=4[d];"
                         "anoisesrc=d=10:c=white:a=0.05:r=48000:seed=5[e];"
                         "anoisesrc=d=10:c=pink:a=0.15:r=48000:seed=6[f];"
                         "[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1"},
        // Rates whose coefficients and segment lengths differ from the common ones.
        {"mono.wav", "anoisesrc=d=10:c=brown:a=0.5:r=22050:seed=7"},
        {"high.wav", "anoisesrc=d=10:c=white:a=0.1:r=96000:seed=8,aformat=channel_layouts=stereo"},
        // Mostly bass at the highest common rate, where the high-pass's poles lie closest to 1.
        {"bass.wav", "anoisesrc=d=10:c=brown:a=0.6:r=192000:seed=9[l];"
                     "sine=f=45:d=10:r=192000[r];[l][r]join=inputs=2:channel_layout=stereo"},
        // Quiet noise riding on a large offset, which the filter's states carry and its output
        // does not.
        {"offset.wav", "anoisesrc=d=10:c=pink:a=0.003:r=48000:seed=10,aeval=val(0)+0.6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded =
            decode(generated(QString::fromLatin1(c.name), QString::fromLatin1(c.graph)));
        ASSERT_TRUE(decoded.samples);
        const AudioBuffer& samples = *decoded.samples;
        const int channels = samples.channelCount();
        const int64_t frames = samples.frameLength();
        ASSERT_GT(frames, decoded.rate * 9);
        const double reference = libebur128Loudness(samples, decoded.rate);
        ASSERT_TRUE(std::isfinite(reference));

        LoudnessMeter whole(channels, decoded.rate);
        whole.add(samples, 0, frames);
        LoudnessMeter* const one[] = {&whole};
        const std::optional<Loudness> measured = LoudnessMeter::combine(one);
        ASSERT_TRUE(measured);
        EXPECT_NEAR(measured->integrated, reference, 0.01);

        const int64_t cut = frames / 2 + 1237;
        const int64_t settle = 16384;
        LoudnessMeter first(channels, decoded.rate);
        LoudnessMeter second(channels, decoded.rate, cut);
        first.add(samples, 0, cut);
        second.settle(samples, cut - settle, settle);
        second.add(samples, cut, frames - cut);
        LoudnessMeter* const parts[] = {&first, &second};
        const std::optional<Loudness> combined = LoudnessMeter::combine(parts);
        ASSERT_TRUE(combined);
        EXPECT_NEAR(combined->integrated, measured->integrated, 1e-6);
        EXPECT_EQ(combined->truePeak, measured->truePeak);
    }
}

TEST(LoudnessMeter, StreamsItCannotMeasureAndSamplesThatAreNotNumbers)
{
    for (const auto& [channels, rate] : {std::pair{0, 44100}, {2, 0}, {2, 8}}) {
        LoudnessMeter meter(channels, rate);
        EXPECT_FALSE(meter.valid());
        LoudnessMeter* const one[] = {&meter};
        EXPECT_FALSE(LoudnessMeter::combine(one));
    }

    // Two seconds of a square wave, with an infinity and a value that is not a number among
    // them: they count as silence, and the rest measures as without them. The same wave 10^20
    // times as large, whose squares no longer fit a float, measures 400 dB louder.
    const int rate = 48000;
    AudioBuffer clean(2, 2 * rate);
    clean.setFrameLength(2 * rate);
    for (int c = 0; c < 2; ++c) {
        for (int64_t f = 0; f < 2 * rate; ++f)
            clean.channel(c)[f] = (f / 48) % 2 ? 0.5f : -0.5f;
    }
    AudioBuffer spoiled = clean;
    spoiled.channel(0)[rate] = INFINITY;
    spoiled.channel(1)[rate + 7] = NAN;
    clean.channel(0)[rate] = 0;
    clean.channel(1)[rate + 7] = 0;
    LoudnessMeter a(2, rate), b(2, rate);
    a.add(clean, 0, 2 * rate);
    b.add(spoiled, 0, 2 * rate);
    LoudnessMeter* const cleanMeter[] = {&a};
    LoudnessMeter* const spoiledMeter[] = {&b};
    const std::optional<Loudness> expected = LoudnessMeter::combine(cleanMeter);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(std::isfinite(expected->integrated));
    const std::optional<Loudness> spoiledLoudness = LoudnessMeter::combine(spoiledMeter);
    ASSERT_TRUE(spoiledLoudness);
    EXPECT_NEAR(spoiledLoudness->integrated, expected->integrated, 1e-6);
    EXPECT_EQ(spoiledLoudness->truePeak, expected->truePeak);

    AudioBuffer huge = clean;
    for (int c = 0; c < 2; ++c) {
        for (int64_t f = 0; f < 2 * rate; ++f)
            huge.channel(c)[f] *= 1e20f;
    }
    LoudnessMeter h(2, rate);
    h.add(huge, 0, 2 * rate);
    LoudnessMeter* const hugeMeter[] = {&h};
    const std::optional<Loudness> hugeLoudness = LoudnessMeter::combine(hugeMeter);
    ASSERT_TRUE(hugeLoudness);
    EXPECT_NEAR(hugeLoudness->integrated, expected->integrated + 400, 1e-4);
    EXPECT_NEAR(hugeLoudness->truePeak, expected->truePeak + 400, 1e-3);
}
