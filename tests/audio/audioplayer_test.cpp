#include "audioplayer.h"

#include "audiofile.h"
#include "audiofixtures.h"
#include "audiooutput.h"
#include "fade.h"
#include "manualclock.h"
#include "nulloutput.h"
#include "playerengine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

using namespace AudioFixtures;
using namespace std::chrono_literals;

namespace {

// Plays through a null output that keeps what it received, on a clock the test moves: the
// output consumes exactly what the elapsed time asks for, so positions and ends are exact.
struct RecordedPlayer {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AudioPlayer> player;
    // The latest output the player made (on its engine thread); gone after stop().
    std::atomic<NullOutput*> output{nullptr};
    std::atomic<int> outputsMade{0};

    explicit RecordedPlayer(const QString& file, std::shared_ptr<ManualClock> shared = nullptr)
    {
        if (shared)
            clock = std::move(shared);
        auto created = AudioPlayer::create(file, [this] {
            auto made = std::make_unique<NullOutput>(true, clock);
            output = made.get();
            ++outputsMade;
            return made;
        });
        EXPECT_TRUE(created) << created.errorText().toStdString();
        if (created)
            player = created.take();
    }

    // Lets `time` pass in steps of a few milliseconds, the engine catching up after each (as it
    // keeps up in real time), and returns once it has looked at its output after the last one.
    void run(std::chrono::microseconds time, std::chrono::microseconds step = 5ms)
    {
        EXPECT_TRUE(player->sync());
        for (auto left = time; left > 0us; left -= step) {
            clock->advance(std::min(step, left));
            EXPECT_TRUE(player->sync());
        }
    }

    // Runs until done() or the limit of played time; true when done() holds.
    template <typename Predicate> bool runUntil(Predicate done, std::chrono::milliseconds limit)
    {
        EXPECT_TRUE(player->sync());
        for (auto played = 0ms; played < limit; played += 5ms) {
            if (done())
                return true;
            run(5ms);
        }
        return done();
    }

    // Channel 0 of what the output received.
    std::vector<float> received() const
    {
        std::vector<float> left;
        const std::vector<float> all = output.load()->received();
        for (size_t i = 0; i < all.size(); i += 2)
            left.push_back(all[i]);
        return left;
    }
};

TEST(AudioPlayer, PositionFollowsTheClockAndPauseHoldsIt)
{
    RecordedPlayer p(ramp(QStringLiteral("ramp3.wav"), 44100, 2, 3.0));
    ASSERT_TRUE(p.player);
    EXPECT_DOUBLE_EQ(p.player->duration(), 3.0);
    EXPECT_EQ(p.player->currentTime(), 0);
    ASSERT_TRUE(p.player->prepareToPlay());
    p.player->play();
    EXPECT_TRUE(p.player->isPlaying()) << "at once, before the engine has started the sound";
    p.run(400ms);
    // The null output has no latency: the position is what the clock's time consumed.
    EXPECT_DOUBLE_EQ(p.player->currentTime(), 0.4);

    p.player->pause();
    EXPECT_FALSE(p.player->isPlaying());
    EXPECT_DOUBLE_EQ(p.player->currentTime(), 0.4);
    p.run(150ms);
    EXPECT_DOUBLE_EQ(p.player->currentTime(), 0.4);

    // Resuming goes on from the same frame: the output hears the ramp without a jump.
    const size_t before = p.received().size();
    p.player->play();
    p.run(100ms);
    const std::vector<float> heard = p.received();
    ASSERT_GT(heard.size(), before + 1000);
    EXPECT_EQ(heard[before], static_cast<float>(rampSample(17640)));
    EXPECT_DOUBLE_EQ(p.player->currentTime(), 0.5);
}

TEST(AudioPlayer, SeekLandsOnTheTargetFrame)
{
    RecordedPlayer p(ramp(QStringLiteral("ramp3.wav"), 44100, 2, 3.0));
    ASSERT_TRUE(p.player);
    const int64_t target = 56789;
    p.player->setCurrentTime(static_cast<double>(target) / 44100);
    EXPECT_NEAR(p.player->currentTime(), static_cast<double>(target) / 44100, 1e-9);
    p.player->play();
    p.run(50ms);
    const std::vector<float> heard = p.received();
    ASSERT_GT(heard.size(), 1000u);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(heard[i], static_cast<float>(rampSample(target + static_cast<int64_t>(i)))) << i;

    // A seek while playing: the position is the target at once, and after the fade-out of what
    // was playing the output hears the target frame next.
    const int64_t second = 100000;
    const size_t before = p.received().size();
    p.player->setCurrentTime(static_cast<double>(second) / 44100);
    EXPECT_DOUBLE_EQ(p.player->currentTime(), static_cast<double>(second) / 44100);
    p.run(50ms);
    // The fade-out takes the first 5 ms: the source's frames then, faded.
    const auto fade = static_cast<size_t>(Fade(44100).frames());
    const std::vector<float> after = p.received();
    ASSERT_EQ(after.size(), before + 2205);
    for (size_t i = 0; i < 2205 - fade; ++i)
        ASSERT_EQ(after[before + fade + i],
                  static_cast<float>(rampSample(second + static_cast<int64_t>(i))))
            << i;
    EXPECT_DOUBLE_EQ(p.player->currentTime(),
                     static_cast<double>(second + 2205 - static_cast<int64_t>(fade)) / 44100);
}

// Asks for its whole buffer at once when it starts and right after each flush, as the sound
// server does, and keeps what it got.
class GreedyOutput : public AudioOutput {
public:
    bool init(int sampleRate, int channels, RenderSource* source) override
    {
        m_frames = std::llround(AudioOutput::bufferSeconds * sampleRate);
        m_channels = channels;
        m_source = source;
        return true;
    }
    void setPaused(bool paused) override
    {
        if (!paused)
            request();
    }
    void reset(const std::function<void()>& fn) override
    {
        fn();
        request();
    }
    double latency() override { return 0; }
    bool failed() const override { return false; }
    bool isSoundServer() const override { return false; }

    // Channel 0 of each request.
    std::vector<std::vector<float>> requests;

private:
    void request()
    {
        std::vector<float> all(static_cast<size_t>(m_frames * m_channels));
        m_source->render(all.data(), m_frames);
        std::vector<float>& left = requests.emplace_back();
        for (size_t i = 0; i < all.size(); i += static_cast<size_t>(m_channels))
            left.push_back(all[i]);
    }

    int64_t m_frames = 0;
    int m_channels = 0;
    RenderSource* m_source = nullptr;
};

TEST(AudioPlayer, TheOutputsWholeBufferIsDecodedAtTheStartAndAfterASeek)
{
    // Any silence in a request would be heard as a gap: the ring must hold the output's
    // buffer before the output asks, also for a neighbour prepared in the background.
    GreedyOutput* output = nullptr;
    auto created = AudioPlayer::create(ramp(QStringLiteral("ramp3.wav"), 44100, 2, 3.0), [&] {
        auto made = std::make_unique<GreedyOutput>();
        output = made.get();
        return made;
    });
    ASSERT_TRUE(created);
    std::unique_ptr<AudioPlayer> player = created.take();
    std::thread([&] { player->prepareToPlay(); }).join();
    player->play();
    const int64_t second = 77777;
    player->setCurrentTime(static_cast<double>(second) / 44100);
    ASSERT_TRUE(player->sync());
    ASSERT_EQ(output->requests.size(), 2u);
    for (const int64_t first : {int64_t(0), second}) {
        const std::vector<float>& heard = output->requests[first == 0 ? 0 : 1];
        ASSERT_GT(heard.size(), 10000u);
        for (size_t i = 0; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], static_cast<float>(rampSample(first + static_cast<int64_t>(i))))
                << first << " + " << i;
    }
    player->stop();
}

// Noise of a fixed seed: any shift of a frame changes every sample.
QString noise(const QString& name)
{
    const QString file = path(name);
    if (!QFile::exists(file)) {
        ToneSpec spec;
        spec.seconds = 12;
        spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        writeTone(file, spec, [](int64_t frame, int channel) {
            uint64_t x = static_cast<uint64_t>(frame * 2 + channel) * 6364136223846793005ULL +
                         1442695040888963407ULL;
            x ^= x >> 29;
            x *= 0xbf58476d1ce4e5b9ULL;
            x ^= x >> 32;
            return (static_cast<double>(x % 20001) - 10000.0) / 40000.0;
        });
    }
    return file;
}

// Channel 0 of frames [from, from + count) of the file, read from its start.
std::vector<float> readFromTheStart(const QString& file, int64_t from, int64_t count)
{
    auto opened = AudioFile::open(file);
    EXPECT_TRUE(opened);
    const int channels = (*opened)->fileFormat().channelCount;
    std::vector<float> all(static_cast<size_t>((from + count) * channels));
    int64_t done = 0;
    while (done < from + count) {
        const ReadResult read =
            (*opened)->readInterleaved(all.data() + done * channels, from + count - done);
        if (read.status != ReadStatus::Frames)
            break;
        done += read.frames;
    }
    std::vector<float> left;
    for (int64_t i = from; i < done; ++i)
        left.push_back(all[static_cast<size_t>(i * channels)]);
    return left;
}

// A neighbour prepared at the kept fraction, then set a little further on when the user steps
// to it (within what it decoded, and a few seconds beyond it), or set far away: the sound
// starts on exactly the frame a read from the start of the file gives there.
TEST(AudioPlayer, APreparedPlayerSetElsewhereStartsOnTheExactFrame)
{
    const QString wav = noise(QStringLiteral("noise.wav"));
    const QString flac = encoded(wav, QStringLiteral("noise.flac"), {});
    constexpr int64_t prepared = 4 * 44100 + 17;
    for (const QString& file : {wav, flac}) {
        for (const int64_t target : {prepared + 1234, prepared + 3 * 44100 + 5, int64_t(2222)}) {
            RecordedPlayer p(file);
            ASSERT_TRUE(p.player);
            std::thread([&] {
                p.player->setCurrentTime(static_cast<double>(prepared) / 44100);
                p.player->prepareToPlay();
            }).join();
            p.player->setCurrentTime(static_cast<double>(target) / 44100);
            EXPECT_NEAR(p.player->currentTime(), static_cast<double>(target) / 44100, 1e-9);
            p.player->play();
            p.run(50ms);
            const std::vector<float> heard = p.received();
            const std::vector<float> expected = readFromTheStart(file, target, 2000);
            ASSERT_EQ(expected.size(), 2000u);
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR(heard[i], expected[i], 1e-5)
                    << file.toStdString() << " at " << target << " + " << i;
            p.player->stop();
        }
    }
}

TEST(AudioPlayer, EndOfFileStopsByItselfAfterTheLastFrameAndRewinds)
{
    RecordedPlayer p(ramp(QStringLiteral("short.wav"), 44100, 2, 0.3));
    ASSERT_TRUE(p.player);
    p.player->play();
    p.run(295ms);
    EXPECT_TRUE(p.player->isPlaying());
    // The end is heard once the output finds no frame after the last one (within a step), and
    // the fade-out of the pause there has played out after the next.
    p.run(20ms);
    EXPECT_FALSE(p.player->isPlaying());
    const std::vector<float> heard = p.received();
    ASSERT_GE(heard.size(), 13230u);
    for (size_t i = 0; i < 13230; ++i)
        ASSERT_EQ(heard[i], static_cast<float>(rampSample(static_cast<int64_t>(i)))) << i;
    EXPECT_EQ(p.player->currentTime(), 0);
    // Playing again starts from the beginning.
    p.player->play();
    EXPECT_TRUE(p.player->isPlaying());
    p.run(50ms);
    EXPECT_DOUBLE_EQ(p.player->currentTime(), 0.05);
}

TEST(AudioPlayer, LoopingForeverIsGapless)
{
    const int64_t length = 11025; // a quarter second
    RecordedPlayer p(ramp(QStringLiteral("quarter.wav"), 44100, 2, 0.25));
    ASSERT_TRUE(p.player);
    p.player->setNumberOfLoops(-1);
    p.player->play();
    p.run(800ms);
    EXPECT_TRUE(p.player->isPlaying());
    EXPECT_NEAR(p.player->currentTime(), 0.8 - 3 * 0.25, 1e-9);
    p.player->pause();
    ASSERT_TRUE(p.player->sync());
    const std::vector<float> heard = p.received();
    ASSERT_GT(heard.size(), static_cast<size_t>(3 * length));
    for (size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], static_cast<float>(rampSample(static_cast<int64_t>(i) % length))) << i;
    // Every wrap that was heard is counted, and a seek keeps the count.
    EXPECT_EQ(p.player->loopsHeard(), static_cast<int64_t>(heard.size()) / length);
    p.player->setCurrentTime(0.1);
    EXPECT_EQ(p.player->loopsHeard(), static_cast<int64_t>(heard.size()) / length);

    // Switching repeat off lets the current round end.
    p.player->setNumberOfLoops(0);
    p.player->play();
    EXPECT_TRUE(p.runUntil([&] { return !p.player->isPlaying(); }, 300ms));
}

TEST(AudioPlayer, RepeatSwitchedOffAfterTheWrapWasDecodedEndsWithTheRoundBeingHeard)
{
    // Shorter than the ring: the decoder has wrapped into the next round long before the
    // current one has been heard.
    const int64_t length = 17640; // 0.4 s
    const QString file = ramp(QStringLiteral("fortieth.wav"), 44100, 2, 0.4);
    const struct {
        const char* name;
        std::chrono::milliseconds switchOff;
        int64_t rounds;

    } cases[] = {
        {"in the first round", 150ms, 1},
        {"in the second round", 550ms, 2},
    };
    for (const auto& c : cases) {
        RecordedPlayer p(file);
        ASSERT_TRUE(p.player);
        p.player->setNumberOfLoops(-1);
        p.player->play();
        const auto started = p.clock->now();
        p.run(c.switchOff);
        ASSERT_EQ(p.player->loopsHeard(), c.rounds - 1) << c.name;
        ASSERT_TRUE(p.player->isPlaying()) << c.name;

        p.player->setNumberOfLoops(0);
        ASSERT_TRUE(p.runUntil([&] { return !p.player->isPlaying(); }, 2000ms)) << c.name;
        const double took = std::chrono::duration<double>(p.clock->now() - started).count();
        EXPECT_GE(took, 0.4 * static_cast<double>(c.rounds)) << c.name;
        EXPECT_LE(took, 0.4 * static_cast<double>(c.rounds) + 0.0101) << c.name;
        EXPECT_EQ(p.player->currentTime(), 0) << c.name;

        // The rounds being heard, whole, then silence: nothing of the round decoded ahead.
        const std::vector<float> heard = p.received();
        const auto sounding = static_cast<size_t>(c.rounds * length);
        ASSERT_GE(heard.size(), sounding) << c.name;
        for (size_t i = 0; i < sounding; ++i)
            ASSERT_EQ(heard[i], static_cast<float>(rampSample(static_cast<int64_t>(i) % length)))
                << c.name << " " << i;
        for (size_t i = sounding; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], 0.0f) << c.name << " " << i;
        EXPECT_EQ(p.player->loopsHeard(), c.rounds - 1) << c.name;
    }
}

// The frames of a ramp shorter than 50000 frames as channel 0 of the output received them:
// silence shows as 50000, a frame such a ramp does not have.
std::vector<int64_t> rampFrames(const std::vector<float>& heard)
{
    std::vector<int64_t> frames;
    frames.reserve(heard.size());
    for (const float sample : heard)
        frames.push_back(std::llround(static_cast<double>(sample) * 100000 + 50000));
    return frames;
}

// A loop region, set before the sound starts or while the output holds frames past its end
// already, loops on exactly its frames: every frame the output received is the one the loop
// gives after the one before it.
TEST(AudioPlayer, ALoopRegionLoopsOnItsExactFrames)
{
    constexpr int64_t length = 44100;
    const QString wav = ramp(QStringLiteral("second.wav"), 44100, 2, 1.0);
    const QString flac =
        ramp(QStringLiteral("second.flac"), 44100, 2, 1.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const struct {
        const char* name;
        QString file;
        int64_t from;
        int64_t first;
        int64_t end; // -1: the file's end; set while playing: after the frame being heard
        bool whilePlaying;
        int64_t loopedEnd; // where the loop goes back once widened
    } cases[] = {
        {"wav", wav, 0, 6000, 10000, false, 10000},
        {"flac, whose seeks decode ahead of the target", flac, 9000, 12345, 17000, false, 17000},
        // The end a fifth of a second after the frame being heard.
        {"set while the output holds what follows its end", wav, 0, 1000, 8820, true, 8820},
        {"to the file's end", wav, 40000, 30000, -1, false, length},
        {"shorter than the least a loop lasts", wav, 0, 3000, 3010, false,
         3000 + std::llround(AudioPlayer::minLoopSeconds * 44100)},
    };
    for (const auto& c : cases) {
        RecordedPlayer p(c.file);
        ASSERT_TRUE(p.player);
        p.player->setNumberOfLoops(-1);
        const auto seconds = [](int64_t frame) {
            return frame < 0 ? std::numeric_limits<double>::infinity()
                             : static_cast<double>(frame) / 44100;
        };
        int64_t loopedEnd = c.loopedEnd;
        if (!c.whilePlaying)
            p.player->setLoopRegion(seconds(c.first), seconds(c.end));
        p.player->setCurrentTime(seconds(c.from));
        ASSERT_TRUE(p.player->prepareToPlay());
        p.player->play();
        if (c.whilePlaying) {
            // The decoder is half a second and more past the new end.
            p.run(105ms);
            const int64_t end = std::llround(p.player->currentTime() * 44100) + c.end;
            loopedEnd = end + c.loopedEnd - c.end;
            p.player->setLoopRegion(seconds(c.first), seconds(end));
        }
        p.run(700ms);
        p.player->pause();
        ASSERT_TRUE(p.player->sync());
        const std::vector<int64_t> heard = rampFrames(p.received());
        ASSERT_GT(heard.size(), 20000u) << c.name;
        int64_t expected = c.from;
        int64_t wraps = 0;
        bool replayed = false;
        for (size_t i = 0; i < heard.size(); ++i) {
            // The region set while playing sends the sound on from the frame being heard: the
            // frames the output took for its fade-out come once more, faded in.
            if (c.whilePlaying && !replayed && heard[i] < expected &&
                expected - heard[i] <= Fade(44100).frames()) {
                replayed = true;
                expected = heard[i];
            }
            ASSERT_EQ(heard[i], expected) << c.name << " at " << i;
            if (++expected == loopedEnd) {
                expected = c.first;
                ++wraps;
            }
        }
        EXPECT_GE(wraps, 2) << c.name;
        // Each wrap heard is counted; the output may take one more period while it pauses.
        EXPECT_LE(p.player->loopsHeard(), wraps) << c.name;
        EXPECT_GE(p.player->loopsHeard(), wraps - 1) << c.name;
    }
}

// Without repeat the region plays through, also when repeat is switched off while the output
// holds the next round; switched on again, the loop goes on from the frame being heard.
TEST(AudioPlayer, WithoutRepeatTheSoundPlaysThroughTheRegion)
{
    constexpr int64_t length = 22050;
    constexpr int64_t first = 2000;
    constexpr int64_t end = 6000;
    RecordedPlayer p(ramp(QStringLiteral("half.wav"), 44100, 2, 0.5));
    ASSERT_TRUE(p.player);
    p.player->setLoopRegion(static_cast<double>(first) / 44100, static_cast<double>(end) / 44100);
    p.player->setNumberOfLoops(-1);
    p.player->play();
    ASSERT_TRUE(p.runUntil([&] { return p.player->loopsHeard() >= 3; }, 2000ms));
    p.player->setNumberOfLoops(0);
    ASSERT_TRUE(p.runUntil([&] { return !p.player->isPlaying(); }, 2000ms));
    const std::vector<int64_t> heard = rampFrames(p.received());
    // Each frame follows the one before it, or the region's first its last; the file's last
    // frame, then only silence.
    const auto last = std::find(heard.begin(), heard.end(), length - 1);
    ASSERT_NE(last, heard.end());
    int64_t wraps = 0;
    bool replayed = false;
    for (auto it = heard.begin() + 1; it <= last; ++it) {
        const bool wrapped = it[-1] == end - 1 && *it == first;
        wraps += wrapped;
        // Switched off, the sound goes on from the frame being heard: the frames the output
        // took for its fade-out come once more, faded in.
        const bool replay = !replayed && *it <= it[-1] && it[-1] + 1 - *it <= Fade(44100).frames();
        replayed |= replay;
        ASSERT_TRUE(*it == it[-1] + 1 || wrapped || replay) << it[-1] << " then " << *it;
    }
    EXPECT_GE(wraps, 3);
    for (auto it = last + 1; it != heard.end(); ++it)
        ASSERT_EQ(*it, 50000) << "silence after the end";

    // Back on within the region: the loop closes again at its end.
    p.player->setCurrentTime(static_cast<double>(first + 100) / 44100);
    p.player->play();
    p.player->setNumberOfLoops(-1);
    const int64_t before = p.player->loopsHeard();
    EXPECT_TRUE(p.runUntil([&] { return p.player->loopsHeard() >= before + 2; }, 2000ms));
    EXPECT_LT(p.player->currentTime(), static_cast<double>(end) / 44100);
    p.player->stop();
}

TEST(AudioPlayer, StopKeepsThePositionAndPreparedPlayersMoveBetweenThreads)
{
    const QString file = ramp(QStringLiteral("ramp3.wav"), 44100, 2, 3.0);
    const auto clock = std::make_shared<ManualClock>();
    std::unique_ptr<AudioPlayer> a;
    std::unique_ptr<AudioPlayer> b;
    std::thread([&] {
        const auto output = [clock] { return std::make_unique<NullOutput>(false, clock); };
        auto first = AudioPlayer::create(file, output);
        auto second = AudioPlayer::create(file, output);
        ASSERT_TRUE(first && second);
        a = first.take();
        b = second.take();
        a->prepareToPlay();
        b->prepareToPlay();
    }).join();
    ASSERT_TRUE(a && b);
    b->setCurrentTime(1.0);
    a->play();
    b->play();
    const auto run = [&](std::chrono::milliseconds time) {
        ASSERT_TRUE(a->sync() && b->sync());
        for (auto left = time; left > 0ms; left -= 5ms) {
            clock->advance(5ms);
            ASSERT_TRUE(a->sync() && b->sync());
        }
    };
    run(200ms);
    // Both advance with the clock, a second apart.
    EXPECT_DOUBLE_EQ(a->currentTime(), 0.2);
    EXPECT_DOUBLE_EQ(b->currentTime(), 1.2);
    a->stop();
    EXPECT_FALSE(a->isPlaying());
    EXPECT_DOUBLE_EQ(a->currentTime(), 0.2);
    run(50ms);
    EXPECT_DOUBLE_EQ(a->currentTime(), 0.2);
    EXPECT_DOUBLE_EQ(b->currentTime(), 1.25);
}

TEST(AudioPlayer, ALostOutputDoesNotStopPlayback)
{
    RecordedPlayer p(ramp(QStringLiteral("ramp3.wav"), 44100, 2, 3.0));
    ASSERT_TRUE(p.player);
    p.player->play();
    p.run(200ms);
    p.output.load()->loseDevice();
    const double lost = p.player->currentTime();
    EXPECT_DOUBLE_EQ(lost, 0.2);
    p.run(200ms);
    EXPECT_TRUE(p.player->isPlaying());
    EXPECT_EQ(p.outputsMade.load(), 2) << "a new output in its place";
    // From the frame being heard when the device went, within the step in which it was noticed.
    EXPECT_NEAR(p.player->currentTime(), lost + 0.2, 0.0051) << "playback goes on";
}

TEST(AudioPlayer, TruncatedFilePlaysWhatItHasThenEnds)
{
    const QString whole = ramp(QStringLiteral("ramp3.wav"), 44100, 2, 3.0);
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString cut = path(QStringLiteral("cut3.wav"));
    const QByteArray bytes = source.readAll();
    const auto kept = static_cast<qsizetype>(44100 * 8 / 10);
    const qsizetype dataStart = bytes.indexOf("data") + 8;
    ASSERT_TRUE(TestEnvironment::writeFile(cut, bytes.left(kept)));
    RecordedPlayer p(cut);
    ASSERT_TRUE(p.player);
    EXPECT_DOUBLE_EQ(p.player->duration(), 3.0)
        << "the header's word, until decoding says otherwise";
    p.player->play();
    ASSERT_TRUE(p.runUntil([&] { return !p.player->isPlaying(); }, 3000ms));
    // Every frame the file holds, in order (silence padded on a busy machine aside).
    std::vector<float> frames;
    for (float sample : p.received())
        if (sample != 0.0f)
            frames.push_back(sample);
    EXPECT_EQ(frames.size(), static_cast<size_t>((kept - dataStart) / 8));
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], static_cast<float>(rampSample(static_cast<int64_t>(i)))) << i;
    // Decoding has said otherwise now: the duration is what the file holds.
    EXPECT_DOUBLE_EQ(p.player->duration(), static_cast<double>((kept - dataStart) / 8) / 44100);
}

TEST(AudioPlayer, AnOverstatedDurationBecomesTheRealOneOnceTheEndIsDecoded)
{
    const int64_t frames = 22050;
    RecordedPlayer p(flacStating(QStringLiteral("half-second.flac"), frames, 11ull * 3600 * 44100));
    ASSERT_TRUE(p.player);
    EXPECT_DOUBLE_EQ(p.player->duration(), 11.0 * 3600);
    p.player->play();
    const auto started = p.clock->now();
    // The decoder runs ahead of the sound: the end is found before it is heard.
    ASSERT_TRUE(p.player->sync());
    EXPECT_TRUE(p.player->isPlaying());
    EXPECT_DOUBLE_EQ(p.player->duration(), 0.5);
    ASSERT_TRUE(p.runUntil([&] { return !p.player->isPlaying(); }, 2000ms));
    const double took = std::chrono::duration<double>(p.clock->now() - started).count();
    EXPECT_GE(took, 0.5);
    EXPECT_LE(took, 0.5101);
    EXPECT_DOUBLE_EQ(p.player->duration(), 0.5);
}

TEST(AudioPlayer, AFileAboveTheOutputRatePlaysResampled)
{
    RecordedPlayer p(craftedWave(QStringLiteral("dxd.wav"), 705600, 2, 705600 / 2));
    ASSERT_TRUE(p.player);
    EXPECT_DOUBLE_EQ(p.player->duration(), 0.5);
    p.player->play();
    ASSERT_TRUE(p.runUntil([&] { return !p.player->isPlaying(); }, 2000ms));
    // The output heard the tone at half the file's rate.
    const std::vector<float> heard = p.received();
    ASSERT_GE(heard.size(), 176400u);
    EXPECT_NEAR(toneAmplitude(heard.data() + 44100, 88200, 1, 352800, 1000), 0.5, 0.01);
}

// Headers beyond any real file fail at once, and whatever they make the decoder ask for stays
// bounded: before, 10^9 Hz sized a ring of billions of frames and took the player down.
TEST(AudioPlayer, HeadersStatingRatesOrChannelsNoFileHasFailAtOnce)
{
    const QString cases[] = {
        craftedWave(QStringLiteral("gigahertz.wav"), 1000000000, 2, 88200),
        craftedWave(QStringLiteral("two-megahertz.wav"), 2000000, 2, 88200),
        craftedWave(QStringLiteral("sixty-five.wav"), 44100, 65, 4410),
    };
    for (const QString& file : cases) {
        const auto started = std::chrono::steady_clock::now();
        // On a thread of its own, as a neighbour is prepared.
        bool created = true;
        std::thread([&] { created = bool(AudioPlayer::create(file)); }).join();
        EXPECT_FALSE(created) << file.toStdString();
        EXPECT_FALSE(AudioFile::open(file)) << file.toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << file.toStdString();
    }
    // The most a file may have still plays.
    RecordedPlayer widest(craftedWave(QStringLiteral("sixty-four.wav"), 44100, 64, 4410));
    ASSERT_TRUE(widest.player);
    EXPECT_DOUBLE_EQ(widest.player->duration(), 0.1);
}

TEST(AudioPlayer, BadFilesFailCreation)
{
    const QString notes = path(QStringLiteral("notes.wav"));
    ASSERT_TRUE(TestEnvironment::writeFile(notes, "not audio\n"));
    const QString empty = path(QStringLiteral("empty.flac"));
    ASSERT_TRUE(TestEnvironment::writeFile(empty, QByteArray()));
    for (const QString& file : {notes, empty, path(QStringLiteral("missing.mp3"))}) {
        auto created = AudioPlayer::create(file);
        EXPECT_FALSE(created) << file.toStdString();
        if (!created) {
            EXPECT_FALSE(created.errorText().isEmpty());
        }
    }
}

} // namespace

namespace {

// Channel 0 of what the output played, with its fades.
std::vector<float> playedLeft(const NullOutput& output)
{
    std::vector<float> left;
    const std::vector<float> all = output.played();
    for (size_t i = 0; i < all.size(); i += 2)
        left.push_back(all[i]);
    return left;
}

} // namespace

// In the output's own frames: a half-scale 1 kHz tone steps no further from one frame to the
// next than the tone itself at any switch, and the sound takes 5 ms to rise where it starts
// and to fall where it pauses.
TEST(AudioPlayer, EverySwitchFadesOutAndInOverFiveMilliseconds)
{
    ToneSpec spec;
    spec.frequency = 1000;
    spec.seconds = 4;
    RecordedPlayer p(tone(QStringLiteral("tone4.wav"), spec));
    ASSERT_TRUE(p.player);
    p.player->play();
    p.run(150ms);
    p.player->setCurrentTime(1.00011); // off the tone's period
    p.run(150ms);
    p.player->pause();
    p.run(100ms);
    p.player->play();
    p.run(150ms);
    p.player->setCurrentTime(0);
    p.run(150ms);
    p.player->pause();
    p.run(50ms);
    const std::vector<float> played = playedLeft(*p.output);
    ASSERT_GT(played.size(), 20000u);

    const double ownStep = 2 * 0.5 * std::sin(std::numbers::pi * 1000 / 44100);
    float largest = 0;
    for (size_t i = 1; i < played.size(); ++i)
        largest = std::max(largest, std::abs(played[i] - played[i - 1]));
    // The file's 16-bit samples round each frame by half a step of their own.
    EXPECT_LE(largest, ownStep + 1.0 / 32768) << largest / ownStep << " times the tone's own step";

    // From the first sounding frame to the first at full level, and from the last at full
    // level to the last sounding one: a fade's length, less the time to a peak of the tone
    // and the frames at which the gain rounds to full.
    const int64_t fade = std::llround(0.005 * 44100);
    const auto sounding = [](float sample) { return sample != 0.0f; };
    const auto full = [](float sample) { return std::abs(sample) > 0.49f; };
    const auto firstSound = std::find_if(played.begin(), played.end(), sounding);
    const auto lastSound = std::find_if(played.rbegin(), played.rend(), sounding);
    const int64_t rise = std::find_if(firstSound, played.end(), full) - firstSound;
    const int64_t fall = std::find_if(lastSound, played.rend(), full) - lastSound;
    EXPECT_GE(rise, fade - 60);
    EXPECT_LE(rise, fade);
    EXPECT_GE(fall, fade - 60);
    EXPECT_LE(fall, fade);
}

// Nothing past full scale reaches the output: a gain of 4 on a ramp of +-0.5 clips at +-1 and
// leaves every sample below it exact.
TEST(AudioPlayer, SamplesPastFullScaleAreClipped)
{
    RecordedPlayer p(ramp(QStringLiteral("ramp3.wav"), 44100, 2, 3.0));
    ASSERT_TRUE(p.player);
    p.player->setGain(4.0f);
    ASSERT_TRUE(p.player->prepareToPlay());
    p.player->play();
    p.run(600ms);
    const std::vector<float> heard = p.received();
    ASSERT_GT(heard.size(), 20000u);
    size_t clipped = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        const float wanted = static_cast<float>(rampSample(static_cast<int64_t>(i))) * 4.0f;
        ASSERT_EQ(heard[i], std::clamp(wanted, -1.0f, 1.0f)) << i;
        clipped += std::fabs(wanted) > 1.0f;
    }
    EXPECT_GT(clipped, heard.size() / 2);
}

TEST(AudioPlayer, GainScalesTheDecodedSamplesAndMovesToANewValueByARamp)
{
    RecordedPlayer p(ramp(QStringLiteral("ramp3.wav"), 44100, 2, 3.0));
    ASSERT_TRUE(p.player);
    // Set before the first buffer: applies from the first frame.
    p.player->setGain(0.5f);
    EXPECT_EQ(p.player->gain(), 0.5f);
    ASSERT_TRUE(p.player->prepareToPlay());
    p.player->play();
    p.run(150ms);
    // While playing, what was decoded ahead (the ring) is decoded again: the ramp starts a
    // moment after the next frames the output takes, not after half a second of the old gain.
    const size_t atChange = p.received().size();
    p.player->setGain(0.25f);
    p.run(260ms);
    p.player->pause();
    ASSERT_TRUE(p.player->sync());
    const std::vector<float> heard = p.received();
    const auto rampFrames = static_cast<size_t>(AudioPlayer::gainRampSeconds * 44100);
    size_t between = 0;
    size_t rampStart = 0;
    double previous = 0.5;
    for (size_t i = 0; i < heard.size(); ++i) {
        const auto source = static_cast<float>(rampSample(static_cast<int64_t>(i)));
        if (i < 1000) {
            ASSERT_EQ(heard[i], source * 0.5f) << i;
        }
        if (std::fabs(source) < 0.05f)
            continue;
        const double ratio = heard[i] / source;
        ASSERT_GE(ratio, 0.25 - 1e-6) << i;
        ASSERT_LE(ratio, previous + 1e-6) << i; // never back up
        if (ratio > 0.25 + 1e-6 && ratio < 0.5 - 1e-6)
            ++between;
        if (ratio < 0.5 - 1e-6 && rampStart == 0)
            rampStart = i;
        previous = ratio;
    }
    // The clock stood still while the gain was decoded again: it lands on the slack's end.
    EXPECT_EQ(rampStart, atChange + static_cast<size_t>(
                                        std::llround(PlayerEngine::regainSlackSeconds * 44100)));
    EXPECT_NEAR(previous, 0.25, 1e-6);
    // A ramp, not a step: frames in between, about as many as the ramp is long.
    EXPECT_GT(between, rampFrames / 2);
    EXPECT_LE(between, rampFrames + 1);

    // After a seek the ring starts anew at the gain asked for.
    p.player->setGain(2.0f);
    p.player->setCurrentTime(1.0);
    p.player->play();
    const size_t before = p.received().size();
    p.run(260ms);
    p.player->pause();
    ASSERT_TRUE(p.player->sync());
    const std::vector<float> after = p.received();
    const auto landing = static_cast<float>(rampSample(44100)) * 2.0f;
    size_t first = before;
    while (first < after.size() && after[first] != landing)
        ++first;
    ASSERT_LT(first + 100, after.size());
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(after[first + i],
                  static_cast<float>(rampSample(44100 + static_cast<int64_t>(i))) * 2.0f);
}
