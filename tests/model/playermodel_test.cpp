/*
 * Exercises PlayerModel from the outside: opening, playing, seeking, looping and remembering
 * positions, checked through its getters, its signals, the stored settings and two recording
 * services that stand in for the desktop. Every test clears the settings, builds a model through
 * the fixture and usually opens a generated tone with openAndWait. Positions are seconds, whereas
 * progress, stored positions and loop bounds are fractions of the file. Tests that need exact
 * times install a ModelClock before opening and advance it by hand; the others let real time pass
 * and wait with waitFor, so their bounds are looser.
 */
#include "openandwait.h"
#include "playermodel.h"
#include "settings.h"

#include "modelclock.h"
#include "modelprobe.h"
#include "modeltestsupport.h"
#include "recordingservices.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

using State = NowPlayingCenter::PlaybackState;

// The recorders are declared before the model that holds pointers to them, so they are destroyed
// after it. They last for the whole test: when a test builds several models in a loop, calls and
// jumps from the earlier ones are still in the lists unless the test clears them.
class PlayerModelTest : public ::testing::Test {
protected:
    // The tones are made once and shared by all tests here, so no test may change or delete them.
    // The last argument of makeTone is the length in seconds, on which the expected positions
    // below depend.
    static void SetUpTestSuite()
    {
        folder = TestEnvironment::makeFolder(QStringLiteral("model"));
        tenSeconds = makeTone(folder, QStringLiteral("ten.wav"), 10);
        sixSeconds = makeTone(folder, QStringLiteral("six.wav"), 6);
        short1 = makeTone(folder, QStringLiteral("short.wav"), 0.3);
        dotted = makeTone(folder, QStringLiteral("take.two.wav"), 1);
        // Named like a WAV file but filled with text, so that opening fails on the content and not
        // because the file is missing.
        broken = QDir(folder).filePath(QStringLiteral("broken.wav"));
        TestEnvironment::writeFile(broken, "this is no audio file at all\n");
    }

    void SetUp() override { forgetSettings(); }
    void TearDown() override
    {
        model.reset();
        drainBackgroundWork();
    }

    PlayerModel& makeModel()
    {
        // The clock refers to the current model, so it has to go before that model is replaced.
        clock.reset();
        // The new model is constructed before the assignment destroys the old one, so for a moment
        // both exist. A test that imitates a restart therefore resets the model itself first.
        // References returned by an earlier call are dangling after this line.
        model = std::make_unique<PlayerModel>(&nowPlaying, &recent);
        return *model;
    }

    // The model's players from now on play on a clock the test moves.
    ModelClock& useClock()
    {
        // The player is looked up on each call instead of being captured once, because opening a
        // file installs a new player. The clock belongs to the model that exists now, so call this
        // after makeModel.
        clock = std::make_unique<ModelClock>(*model,
                                             [this] { return PlayerModelProbe::player(*model); });
        return *clock;
    }

    // Opens and pauses at once, so that positions stay put.
    void openPaused(const QString& path)
    {
        openAndWait(*model, fileUrl(path));

        // A fatal assertion in a helper only leaves the helper. The test that called it goes on,
        // without the pause below.
        ASSERT_TRUE(model->error().isEmpty()) << model->error().toStdString();
        model->pause();
    }

    static inline QString folder, tenSeconds, sixSeconds, short1, dotted, broken;
    RecordingNowPlaying nowPlaying;
    RecordingRecentDocuments recent;
    std::unique_ptr<PlayerModel> model;
    std::unique_ptr<ModelClock> clock;
};

TEST_F(PlayerModelTest, SuccessfulOpenPublishesTheFileAndPlays)
{
    PlayerModel& m = makeModel();
    // Declared before the callback that captures it by reference. The list shows that the callback
    // runs exactly once for a successful open.
    QList<QUrl> opened;
    m.setOnOpen([&](const QUrl& url) { opened.append(url); });
    QSignalSpy playing(&m, &PlayerModel::isPlayingChanged);
    QSignalSpy changed(&m, &PlayerModel::changed);

    const QUrl url = fileUrl(dotted);
    openAndWait(m, url);

    EXPECT_EQ(m.url(), url);
    // Only the last suffix is dropped: "take.two.wav" gives "take.two", not "take".
    EXPECT_EQ(m.title(), QStringLiteral("take.two"));
    EXPECT_NEAR(m.duration(), 1.0, 0.001);
    EXPECT_TRUE(m.isPlaying());
    EXPECT_TRUE(m.error().isEmpty());
    EXPECT_TRUE(m.peaks().isEmpty());
    EXPECT_EQ(opened, QList<QUrl>{url});
    EXPECT_EQ(recent.urls, QList<QUrl>{url});
    // Observers see the new player installed paused, then playing.
    ASSERT_EQ(playing.size(), 2);
    EXPECT_FALSE(playing[0][0].toBool());
    EXPECT_TRUE(playing[1][0].toBool());
    // A lower bound, because the exact number of notifications is not part of what is promised
    // here.
    EXPECT_GE(changed.size(), 8);

    ASSERT_TRUE(nowPlaying.info);
    EXPECT_EQ(nowPlaying.info->title, QStringLiteral("take.two"));
    EXPECT_DOUBLE_EQ(nowPlaying.info->duration, m.duration());
    EXPECT_DOUBLE_EQ(nowPlaying.info->rate, 1.0);
    EXPECT_EQ(nowPlaying.state, State::Playing);
    // The tick moves the published position while playing.
    EXPECT_TRUE(waitFor([&] { return m.current() > 0.05; }));
}

TEST_F(PlayerModelTest, FailedOpenUnloadsAndNamesTheFile)
{
    // Three ways to fail: text under a WAV name, a path where no file exists, and a file that
    // begins like Ogg but holds no audio. The message quotes the file name without its folder.
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {broken, QStringLiteral("can't play \u201Cbroken.wav\u201D")},
        {QDir(folder).filePath("missing.flac"),
         QStringLiteral("can't play \u201Cmissing.flac\u201D")},
        {QDir(folder).filePath("broken.ogg"), QStringLiteral("can't play \u201Cbroken.ogg\u201D")},
    };
    // The table only builds this path, so the file has to be written before the loop. It starts
    // with the genuine Ogg page marker, so looking at the first four bytes is not enough to reject
    // it.
    TestEnvironment::writeFile(QDir(folder).filePath("broken.ogg"), "OggS but not really");
    for (const auto& c : cases) {
        PlayerModel& m = makeModel();
        QList<QUrl> opened;
        m.setOnOpen([&](const QUrl& url) { opened.append(url); });
        openAndWait(m, fileUrl(tenSeconds));

        // A good file must be playing first, otherwise the checks below could not tell unloading
        // from never having loaded.
        ASSERT_TRUE(m.isPlaying());
        // The good file has just been recorded in both lists. Emptying them makes any entry found
        // later the work of the failed open.
        recent.urls.clear();
        opened.clear();

        openAndWait(m, fileUrl(c.path));

        EXPECT_TRUE(m.url().isEmpty());
        EXPECT_EQ(m.title(), QString());
        EXPECT_EQ(m.duration(), 0);
        EXPECT_EQ(m.current(), 0);
        EXPECT_TRUE(m.peaks().isEmpty());
        EXPECT_FALSE(m.isPlaying());
        EXPECT_EQ(m.error(), c.error);
        EXPECT_EQ(m.progress(), 0);
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(recent.urls.isEmpty());
        // Guards the index below: with fewer than two calls the unsigned subtraction would wrap
        // round.
        ASSERT_GE(nowPlaying.calls.size(), 2u);
        // The last two calls form one publication: first the info, here without a value, then the
        // state.
        const auto& info = nowPlaying.calls[nowPlaying.calls.size() - 2];
        EXPECT_FALSE(info.isState);
        EXPECT_FALSE(info.info.has_value());
        EXPECT_EQ(nowPlaying.calls.back().state, State::Stopped);

        // With nothing loaded, the transport does nothing.
        m.play();
        m.seek(3);
        m.skip(2);
        stepAndWait(m, 1);
        EXPECT_FALSE(m.isPlaying());
        EXPECT_EQ(m.current(), 0);

        // A good file afterwards clears the error.
        openAndWait(m, fileUrl(sixSeconds));

        EXPECT_TRUE(m.error().isEmpty());
        EXPECT_TRUE(m.isPlaying());
    }
}

TEST_F(PlayerModelTest, KeepPositionStartsTheNextFileAtTheSameFraction)
{
    // At 0.4 the ten-second file rests at 4 s and the six-second one starts at 2.4 s. At 0.9995
    // the same rule would give 5.997 s, which counts as the end, so the file starts at 0 instead
    // of finishing at once.
    const struct {
        bool keep;
        double fraction;
        double expectedStart; // fraction of the new file
    } cases[] = {
        {true, 0.4, 0.4},
        {true, 0.9995, 0},
        {false, 0.4, 0},
    };
    for (const auto& c : cases) {
        // Clears what the previous case stored, so that each one starts without a remembered
        // position.
        forgetSettings();
        PlayerModel& m = makeModel();
        m.setKeepPosition(c.keep);
        openPaused(tenSeconds);
        m.seekFraction(c.fraction);

        openAndWait(m, fileUrl(sixSeconds));

        // The new file is already playing, hence the tolerance of 10 ms.
        EXPECT_NEAR(m.current(), c.expectedStart * m.duration(), 0.01)
            << c.keep << " " << c.fraction;
        EXPECT_TRUE(m.isPlaying());
        // The replaced file's position is remembered in every case.
        EXPECT_NEAR(storedSetting("lastProgress").toDouble(), c.fraction, 1e-9);
    }
}

TEST_F(PlayerModelTest, ReopeningTheLoadedFileLoadsItAfresh)
{
    // Opening the loaded URL again is a full open, not a no-op: playback resumes although the
    // model was paused. With keep position on, 5 s of 10 s is the fraction 0.5 and leads back to 5
    // s; with it off the file starts at 0.
    for (const bool keep : {true, false}) {
        PlayerModel& m = makeModel();
        m.setKeepPosition(keep);
        openPaused(tenSeconds);
        m.seek(5);
        openAndWait(m, fileUrl(tenSeconds));

        EXPECT_NEAR(m.current(), keep ? 5.0 : 0.0, 0.01) << keep;
        EXPECT_TRUE(m.isPlaying());
    }
}

TEST_F(PlayerModelTest, FirstOpenAfterARestartUsesTheRememberedPosition)
{
    {
        PlayerModel& first = makeModel();
        first.setKeepPosition(true);
        openPaused(tenSeconds);
        first.seekFraction(0.3);
        // The model is paused already, but pause also stores the position. The pause inside
        // openPaused came before the seek and could not have stored 0.3.
        first.pause();
        // Ends the first model before the second is built, as a restart would. Leaving it to
        // makeModel would let the two overlap.
        model.reset();
    }
    PlayerModel& second = makeModel();
    // Nothing set this on the second model, so the value can only come from the stored settings.
    ASSERT_TRUE(second.keepPosition());
    openAndWait(second, fileUrl(sixSeconds));
    EXPECT_NEAR(second.current(), 0.3 * 6, 0.01);

    // A remembered position at the very end, or one that is no number, starts at 0.
    for (const QByteArray& stored : {QByteArray("0.9995"), QByteArray("nan"), QByteArray("x")}) {
        writeSettingsFile("[General]\nkeepPosition=true\nlastProgress=" + stored + "\n");
        PlayerModel& m = makeModel();
        openAndWait(m, fileUrl(sixSeconds));

        EXPECT_NEAR(m.current(), 0, 0.01) << stored.constData();
    }
    // Without keep-position the remembered value is never used.
    writeSettingsFile("[General]\nlastProgress=0.5\n");
    PlayerModel& off = makeModel();
    openAndWait(off, fileUrl(sixSeconds));
    EXPECT_NEAR(off.current(), 0, 0.01);
}

TEST_F(PlayerModelTest, LoopRegionMarksSetSwapClearAndRefuseWhatIsTooShort)
{
    PlayerModel& m = makeModel();
    openPaused(tenSeconds);
    // Bounds are fractions of the file, and -1 stands for a bound that is not set. In the
    // ten-second file a mark at 6 s therefore reads 0.6.
    const auto region = [&] { return std::pair{m.regionStart(), m.regionEnd()}; };
    const auto near = [](std::pair<double, double> a, std::pair<double, double> b) {
        return std::abs(a.first - b.first) < 1e-6 && std::abs(a.second - b.second) < 1e-6;
    };
    // The steps build on each other, so their order matters. A start at 0.6 followed by an end at
    // 0.2 becomes the region 0.2 to 0.6; pressing '[' at 5 s then clears the start instead of
    // moving it. Later an end at 5.01 s lies only 10 ms after the start at 5 s and is refused,
    // leaving the start in place.
    const struct {
        const char* step;
        double at; // seconds
        // The key 's' matches no branch in the loop below, so that step does nothing but seek.
        char key;  // [ ] or \ .
        std::pair<double, double> expected;
    } steps[] = {
        {"a start", 6, '[', {0.6, -1}},
        {"an end before it swaps them", 2, ']', {0.2, 0.6}},
        {"the same key again clears its bound", 5, '[', {-1, 0.6}},
        {"the end cleared too", 5, ']', {-1, -1}},
        {"a start", 5, '[', {0.5, -1}},
        {"an end closer than the least a loop lasts is refused", 5.01, ']', {0.5, -1}},
        {"an end far enough", 7, ']', {0.5, 0.7}},
        {"a seek out of the region keeps it", 9, 's', {0.5, 0.7}},
        {"clear", 9, '\\', {-1, -1}},
    };
    for (const auto& s : steps) {
        m.seek(s.at);
        if (s.key == '[')
            m.markRegionStart();
        else if (s.key == ']')
            m.markRegionEnd();
        else if (s.key == '\\')
            m.clearRegion();
        EXPECT_TRUE(near(region(), s.expected))
            << s.step << ": " << m.regionStart() << " " << m.regionEnd();
        EXPECT_NEAR(m.current(), s.at, 1e-6) << s.step << ": without repeat the position stays";
    }
    // With repeat on, an end marked where the sound is closes the loop: back to its start.
    m.setRepeatOn(true);
    m.seek(3);
    m.markRegionStart();
    m.seek(4.5);
    m.markRegionEnd();
    EXPECT_TRUE(near(region(), {0.3, 0.45}));
    EXPECT_NEAR(m.current(), 3, 1e-6);
}

// Two takes: stepping with keep position on loops the same passage of the next one, and the
// region survives a restart; without keep position an open clears it.
TEST_F(PlayerModelTest, KeepPositionCarriesTheLoopRegionAcrossFilesAndRestarts)
{
    const QString takes = TestEnvironment::makeFolder(QStringLiteral("takes"));
    const QString one = makeTone(takes, QStringLiteral("one.wav"), 2);
    const QString two = makeTone(takes, QStringLiteral("two.wav"), 3);
    {
        PlayerModel& m = makeModel();
        m.setKeepPosition(true);
        m.setRepeatOn(true);
        openPaused(one);
        m.seek(0.5);
        m.markRegionStart();
        m.seek(0.8);
        m.markRegionEnd(); // back to 0.5
        // The take lasts 2 s, so 0.5 s and 0.8 s become 0.25 and 0.4. Fractions are what let the
        // region fit a file of another length.
        ASSERT_NEAR(m.regionStart(), 0.25, 1e-6);
        ASSERT_NEAR(m.regionEnd(), 0.4, 1e-6);
        EXPECT_NEAR(storedSetting("lastLoopStart").toDouble(), 0.25, 1e-9);
        EXPECT_NEAR(storedSetting("lastLoopEnd").toDouble(), 0.4, 1e-9);
        m.pause(); // remembers the position, as quitting does
        model.reset();
    }
    PlayerModel& m = makeModel();
    ModelClock& time = useClock();
    // The bounds are there before any file is open, restored from the settings alone.
    EXPECT_NEAR(m.regionStart(), 0.25, 1e-9);
    EXPECT_NEAR(m.regionEnd(), 0.4, 1e-9);
    openAndWait(m, fileUrl(two));

    // The position was stored at the loop start, 0.25, which is 0.75 s of the 3 s take. Playback
    // thus begins exactly where the region does.
    EXPECT_NEAR(m.current(), 0.75, 0.01);
    // The sound loops between 0.75 and 1.2 s of the new take, never past its end.
    const size_t jumpsBefore = nowPlaying.jumps.size();
    double highest = 0;
    // Starts at the length of the new take, so that any position inside the region replaces it.
    double lowest = 3;
    QObject::connect(&m, &PlayerModel::currentChanged, [&](double position) {
        highest = std::max(highest, position);
        lowest = std::min(lowest, position);
    });
    // One round lasts 1.2 - 0.75 = 0.45 s, so 1.4 s holds three wraps, at 0.45, 0.9 and 1.35 s.
    // The check below asks for two, which leaves room for one not yet noticed.
    time.run(std::chrono::milliseconds(1400));
    EXPECT_TRUE(m.isPlaying());
    EXPECT_LT(highest, 1.2);
    EXPECT_GE(lowest, 0.75 - 1e-6);
    int loops = 0;
    for (size_t i = jumpsBefore; i < nowPlaying.jumps.size(); ++i)
        loops += nowPlaying.jumps[i].jump == NowPlayingCenter::Jump::Loop;
    EXPECT_GE(loops, 2);

    // Without keep position the next file starts whole.
    m.setKeepPosition(false);
    openAndWait(m, fileUrl(one));

    EXPECT_EQ(m.regionStart(), -1);
    EXPECT_EQ(m.regionEnd(), -1);
    // The keys are removed, not overwritten with -1, so a later start finds no region to restore.
    EXPECT_FALSE(storedSetting("lastLoopStart").isValid());
    EXPECT_FALSE(storedSetting("lastLoopEnd").isValid());

    // Stored bounds that are no region are not restored.
    for (const QByteArray& stored :
         {QByteArray("lastLoopStart=0.5\nlastLoopEnd=0.2"), QByteArray("lastLoopStart=x"),
          QByteArray("lastLoopEnd=1.5")}) {
        // An end before its start, a bound that is no number and a bound above 1. The first pair
        // is dropped as a whole, not swapped as marks set by hand would be.
        writeSettingsFile("[General]\nkeepPosition=true\n" + stored + "\n");
        PlayerModel& restored = makeModel();
        EXPECT_EQ(restored.regionStart(), -1) << stored.constData();
        EXPECT_EQ(restored.regionEnd(), -1) << stored.constData();
    }
}

TEST_F(PlayerModelTest, PlayNearTheEndStartsFromTheBeginning)
{
    PlayerModel& m = makeModel();
    openPaused(tenSeconds);
    // Five milliseconds before the end counts as the end, so play goes back to 0. Two seconds
    // before it, below, does not, and playback goes on from 8 s. Real time passes between play and
    // pause, hence the loose bounds.
    m.seek(m.duration() - 0.005);
    m.play();
    m.pause();
    EXPECT_LT(m.current(), 1.0);

    m.seek(m.duration() - 2);
    m.play();
    m.pause();
    EXPECT_GE(m.current(), m.duration() - 2.05);
}

TEST_F(PlayerModelTest, EndOfFileRewindsAndRestsOnTheSameFile)
{
    // 0.77 serves as a marker. Keep position is off, so it does not affect where the file starts,
    // and any write of the position during playback would replace it.
    writeSettingsFile("[General]\nlastProgress=0.77\n");
    PlayerModel& m = makeModel();
    ModelClock& time = useClock();
    QSignalSpy playing(&m, &PlayerModel::isPlayingChanged);
    openAndWait(m, fileUrl(short1));

    ASSERT_TRUE(m.isPlaying());

    // The file lasts 300 ms, so this runs 20 ms past its end. The wait that follows allows for the
    // end being noticed a little later.
    time.run(std::chrono::milliseconds(320));
    ASSERT_TRUE(waitFor([&] { return !m.isPlaying(); }));
    EXPECT_EQ(m.current(), 0);
    EXPECT_EQ(m.url(), fileUrl(short1));
    ASSERT_TRUE(nowPlaying.info);
    EXPECT_EQ(nowPlaying.info->elapsed, 0);
    EXPECT_EQ(nowPlaying.info->rate, 0);
    EXPECT_EQ(nowPlaying.state, State::Paused);
    // The end is no pause: the remembered position stays.
    EXPECT_DOUBLE_EQ(storedSetting("lastProgress").toDouble(), 0.77);

    // It stays at rest: nothing advances and the tick has stopped.
    const auto before = playing.size();
    time.run(std::chrono::milliseconds(300));
    EXPECT_EQ(playing.size(), before);
    EXPECT_EQ(m.current(), 0);

    // Quitting now remembers the rewound position.
    m.saveProgress();
    EXPECT_DOUBLE_EQ(storedSetting("lastProgress").toDouble(), 0);

    // Playing again starts from the beginning and reaches the end again.
    m.play();
    EXPECT_TRUE(m.isPlaying());
    time.run(std::chrono::milliseconds(320));
    EXPECT_TRUE(waitFor([&] { return !m.isPlaying(); }));
}

TEST_F(PlayerModelTest, RepeatLoopsAndAppliesToThePlayingFileAtOnce)
{
    PlayerModel& m = makeModel();
    openAndWait(m, fileUrl(short1));

    // Set after the open, so it has to reach the player that is already running; the next test
    // covers the other order.
    m.setRepeatOn(true);
    EXPECT_EQ(storedSetting("repeat"), QVariant(QStringLiteral("true")));

    // Seen going back to the start at least twice, never stopping.
    int loops = 0;
    double last = 0;
    // A wrap shows as a position more than 0.05 s lower than the one before. In a 0.3 s file that
    // margin separates wraps from small backward jitter.
    QObject::connect(&m, &PlayerModel::currentChanged, [&](double position) {
        if (position + 0.05 < last)
            ++loops;
        last = position;
    });
    // The wait also ends when playback stops, so a broken loop is reported without waiting for the
    // timeout.
    EXPECT_TRUE(waitFor([&] { return loops >= 2 || !m.isPlaying(); }));
    EXPECT_TRUE(m.isPlaying());
    EXPECT_GE(loops, 2);

    // Turning repeat off lets the current round play out; the model then stops and rests at 0.
    m.setRepeatOn(false);
    EXPECT_TRUE(waitFor([&] { return !m.isPlaying(); }));
    EXPECT_EQ(m.current(), 0);
}

TEST_F(PlayerModelTest, RepeatStoredBeforeOpenLoopsTheNewFile)
{
    writeSettingsFile("[General]\nrepeat=true\n");
    PlayerModel& m = makeModel();
    ModelClock& time = useClock();
    openAndWait(m, fileUrl(short1));

    // Three rounds and more of the 0.3 s file.
    time.run(std::chrono::milliseconds(1000));
    EXPECT_TRUE(m.isPlaying());
    // 1000 ms is three rounds of 300 ms and 100 ms of the fourth, so the position is 0.1 s.
    EXPECT_NEAR(m.current(), 0.1, 0.02);
}

TEST_F(PlayerModelTest, SeeksAndSkipsAreClampedToTheFile)
{
    PlayerModel& m = makeModel();
    openPaused(tenSeconds);
    const double d = m.duration();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every action starts from an absolute position, so the cases do not depend on one another.
    // Skips are clamped after adding: 2 - 5 = -3 becomes 0, and 7 + 15 = 22 becomes the duration,
    // 10. A value that is no number goes to 0, since it has no nearest bound.
    const struct {
        const char* name;
        std::function<void()> action;
        double expected;
    } cases[] = {
        {"skip -5 at 2",
         [&] {
             m.seek(2);
             m.skip(-5);
         },
         0},
        {"skip +15 at end - 3",
         [&] {
             m.seek(d - 3);
             m.skip(15);
         },
         d},
        {"skip +5 at 1",
         [&] {
             m.seek(1);
             m.skip(5);
         },
         6},
        {"fraction 1.5", [&] { m.seekFraction(1.5); }, d},
        {"fraction -0.2", [&] { m.seekFraction(-0.2); }, 0},
        {"fraction nan", [&] { m.seekFraction(nan); }, 0},
        {"fraction 0.25", [&] { m.seekFraction(0.25); }, 0.25 * d},
        {"seek -1", [&] { m.seek(-1); }, 0},
        {"seek nan", [&] { m.seek(nan); }, 0},
        {"seek past end", [&] { m.seek(d + 5); }, d},
    };
    for (const auto& c : cases) {
        c.action();
        EXPECT_DOUBLE_EQ(m.current(), c.expected) << c.name;
        EXPECT_GE(m.progress(), 0) << c.name;
        EXPECT_LE(m.progress(), 1) << c.name;
        EXPECT_FALSE(m.isPlaying()) << c.name;
        // A seek while paused republishes the position, paused.
        ASSERT_TRUE(nowPlaying.info) << c.name;
        EXPECT_DOUBLE_EQ(nowPlaying.info->elapsed, c.expected) << c.name;
        EXPECT_EQ(nowPlaying.info->rate, 0) << c.name;
        EXPECT_EQ(nowPlaying.state, State::Paused) << c.name;
    }
    // The player follows: paused at 4 s after a seek, the tick reads 4 s back.
    m.seek(4);
    m.pause();
    EXPECT_NEAR(m.current(), 4, 0.01);
}

TEST_F(PlayerModelTest, SeekWhilePlayingKeepsPlaying)
{
    PlayerModel& m = makeModel();
    openAndWait(m, fileUrl(tenSeconds));

    m.seek(7);
    EXPECT_TRUE(m.isPlaying());
    // Passing 7.05 s takes the player itself having moved: a position that was merely set would
    // stay at 7.
    EXPECT_TRUE(waitFor([&] { return m.current() > 7.05; }));
    EXPECT_EQ(nowPlaying.state, State::Playing);
}

TEST_F(PlayerModelTest, PausePublishesTheExactPositionAndRemembersIt)
{
    PlayerModel& m = makeModel();
    ModelClock& time = useClock();
    openAndWait(m, fileUrl(tenSeconds));

    // Time moves only here, so the position at the pause can be checked to 1e-9 and not just to
    // within a tick.
    time.run(std::chrono::milliseconds(250));
    m.pause();

    EXPECT_FALSE(m.isPlaying());
    ASSERT_TRUE(nowPlaying.info);
    EXPECT_DOUBLE_EQ(nowPlaying.info->elapsed, m.current());
    EXPECT_EQ(nowPlaying.info->rate, 0);
    EXPECT_EQ(nowPlaying.state, State::Paused);
    EXPECT_DOUBLE_EQ(storedSetting("lastProgress").toDouble(), m.progress());

    // Paused means paused: the position does not move.
    const double at = m.current();
    EXPECT_NEAR(at, 0.25, 1e-9);
    time.run(std::chrono::milliseconds(200));
    EXPECT_DOUBLE_EQ(m.current(), at);
    m.toggle();
    EXPECT_TRUE(m.isPlaying());
    m.toggle();
    EXPECT_FALSE(m.isPlaying());
    // The clock did not run between the two toggles, so the position may stay equal; it must not
    // fall back.
    EXPECT_GE(m.current(), at);
}

TEST_F(PlayerModelTest, PauseWithNothingLoadedOnlyPublishesStopped)
{
    PlayerModel& m = makeModel();
    m.pause();
    EXPECT_FALSE(m.isPlaying());
    EXPECT_FALSE(nowPlaying.info.has_value());
    EXPECT_EQ(nowPlaying.state, State::Stopped);
    // With nothing loaded there is no position to remember, so neither pause nor saveProgress
    // creates the key.
    EXPECT_FALSE(storedSetting("lastProgress").isValid());
    m.saveProgress();
    EXPECT_FALSE(storedSetting("lastProgress").isValid());
}

TEST_F(PlayerModelTest, RestartJumpsToTheBeginningAndPlaysWhenPaused)
{
    PlayerModel& m = makeModel();
    openAndWait(m, fileUrl(tenSeconds));

    m.seek(5);
    m.restart();
    // Exactly 0 although playing, since no events have been processed since the jump that could
    // move the position on.
    EXPECT_EQ(m.current(), 0);
    EXPECT_TRUE(m.isPlaying());

    m.seek(5);
    m.pause();
    m.restart();
    EXPECT_EQ(m.current(), 0);
    EXPECT_TRUE(m.isPlaying());
    m.pause();
    // The pause takes the position from the player. A value below 1 s shows that the player went
    // back too, and not only the number the model reports.
    EXPECT_LT(m.current(), 1);
}

TEST_F(PlayerModelTest, JumpsOfThePositionAreNoticedAfterThePublicationThatShowsThem)
{
    using Jump = NowPlayingCenter::Jump;
    struct Notice {
        Jump jump;
        double elapsed;
    };
    // Each case starts paused at 0 in the ten-second file.
    const struct {
        const char* name;
        // The model is passed in because each case gets a new one. Only the last case also needs
        // the fixture, for its clock.
        std::function<void(PlayerModel&)> action;
        std::vector<Notice> expected;
    } cases[] = {
        {"seek", [](PlayerModel& m) { m.seek(4); }, {{Jump::Seek, 4}}},
        {"skip below 0", [](PlayerModel& m) { m.skip(-5); }, {{Jump::Seek, 0}}},
        {"fraction", [](PlayerModel& m) { m.seekFraction(0.25); }, {{Jump::Seek, 2.5}}},
        {"restart", [](PlayerModel& m) { m.restart(); }, {{Jump::Seek, 0}}},
        {"play from the end",
         [](PlayerModel& m) {
             m.seek(10);
             m.play();
         },
         {{Jump::Seek, 10}, {Jump::Seek, 0}}},
        {"open from the start",
         [](PlayerModel& m) { openAndWait(m, fileUrl(sixSeconds)); },
         {{Jump::Open, 0}}},
        {"open at a kept position",
         [](PlayerModel& m) {
             m.setKeepPosition(true);
             m.seek(5);
             openAndWait(m, fileUrl(sixSeconds));
         },
         {{Jump::Seek, 5}, {Jump::Open, 3}}},
        {"play and pause",
         [this](PlayerModel& m) {
             m.play();
             clock->run(std::chrono::milliseconds(100));
             m.pause();
         },
         {}},
    };
    for (const auto& c : cases) {
        forgetSettings();
        PlayerModel& m = makeModel();
        // Installed before the open, so that no time passes until a case runs the clock. The file
        // then rests at exactly 0 and the positions below can be compared to 1e-9.
        useClock();
        openPaused(tenSeconds);
        // Drops the notice of the open itself. The calls stay, because afterCalls counts from the
        // start of that list.
        nowPlaying.jumps.clear();

        c.action(m);

        // The number of notices must match too. Playing from the end gives two, the test's seek to
        // 10 and the rewind to 0; the kept position gives 5 s for the seek, then 5 / 10 * 6 = 3 s
        // for the open; plain play and pause give none.
        ASSERT_EQ(nowPlaying.jumps.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const auto& notice = nowPlaying.jumps[i];
            EXPECT_EQ(notice.jump, c.expected[i].jump) << c.name << " " << i;
            EXPECT_NEAR(notice.elapsed, c.expected[i].elapsed, 1e-9) << c.name << " " << i;
            // Right after a whole publication: info, then state.
            ASSERT_GE(notice.afterCalls, 2u) << c.name;
            EXPECT_TRUE(nowPlaying.calls[notice.afterCalls - 1].isState) << c.name << " " << i;
            EXPECT_FALSE(nowPlaying.calls[notice.afterCalls - 2].isState) << c.name << " " << i;
        }
    }
}

TEST_F(PlayerModelTest, TheRewindAtTheEndAndEachLoopHeardAreNoticedAsJumps)
{
    using Jump = NowPlayingCenter::Jump;
    PlayerModel& m = makeModel();
    openAndWait(m, fileUrl(short1));

    ASSERT_TRUE(waitFor([&] { return !m.isPlaying(); }));
    // The first notice is the open, the second the rewind to 0 when the file ended.
    ASSERT_EQ(nowPlaying.jumps.size(), 2u);
    EXPECT_EQ(nowPlaying.jumps[1].jump, Jump::Seek);
    EXPECT_EQ(nowPlaying.jumps[1].elapsed, 0);

    m.setRepeatOn(true);
    nowPlaying.jumps.clear();
    m.play();
    ASSERT_TRUE(waitFor([&] { return nowPlaying.jumps.size() >= 2 || !m.isPlaying(); }));
    EXPECT_TRUE(m.isPlaying());
    // The play above started from the rewound position and needed no jump, so every notice since
    // the clearing must be a loop.
    for (const auto& notice : nowPlaying.jumps) {
        EXPECT_EQ(notice.jump, Jump::Loop);
        // Seen by the first tick after the wrap: the position has just left the start, in the
        // first half of the 0.3 s file (a tick comes late on a loaded machine).
        EXPECT_LT(notice.elapsed, 0.15);
    }
    // No publication goes with a loop: the desktop is told the jump alone.
    const size_t publications = nowPlaying.calls.size();
    ASSERT_TRUE(waitFor([&] { return nowPlaying.jumps.size() >= 3; }));
    EXPECT_EQ(nowPlaying.calls.size(), publications);
}

TEST_F(PlayerModelTest, TheRepeatSettingIsToldToTheNowPlayingCentre)
{
    writeSettingsFile("[General]\nrepeat=true\n");
    PlayerModel& m = makeModel();
    // The constructor passes the stored setting on, before any file is open.
    EXPECT_EQ(nowPlaying.repeats, std::vector<bool>{true});
    m.setRepeatOn(false);
    // The same value again is passed on again; it is not filtered out as unchanged.
    m.setRepeatOn(false);
    EXPECT_EQ(nowPlaying.repeats, (std::vector<bool>{true, false, false}));

    // A centre given later learns the setting and the state at once.
    RecordingNowPlaying later;
    openAndWait(m, fileUrl(sixSeconds));

    m.setNowPlayingCenter(&later);
    EXPECT_EQ(later.repeats, std::vector<bool>{false});
    ASSERT_TRUE(later.info);
    EXPECT_EQ(later.info->url, fileUrl(sixSeconds));
    EXPECT_EQ(later.state, State::Playing);
    // The model keeps only a pointer, and this local centre is destroyed before the fixture's
    // model. Detaching it here keeps the model from using a dead object during teardown.
    m.setNowPlayingCenter(nullptr);
}

TEST_F(PlayerModelTest, EveryAssignmentNotifiesAlsoOfAnEqualValue)
{
    PlayerModel& m = makeModel();
    QSignalSpy repeat(&m, &PlayerModel::repeatOnChanged);
    QSignalSpy width(&m, &PlayerModel::controlsWidthChanged);
    QSignalSpy changed(&m, &PlayerModel::changed);
    m.setRepeatOn(false);
    m.setRepeatOn(false);
    m.setControlsWidth(150);
    ASSERT_EQ(repeat.size(), 2);
    EXPECT_FALSE(repeat[1][0].toBool());
    ASSERT_EQ(width.size(), 1);
    EXPECT_DOUBLE_EQ(width[0][0].toDouble(), 150);
    // Each of the three assignments adds one general notification, including the repeat setting
    // given the value it already had.
    EXPECT_EQ(changed.size(), 3);
}

} // namespace
