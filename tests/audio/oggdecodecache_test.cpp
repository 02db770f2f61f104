#include "oggdecodecache.h"

#include "audiofile.h"
#include "audiooutput.h"
#include "audioplayer.h"
#include "eventwait.h"
#include "nulloutput.h"
#include "oggcachelock.h"
#include "oggcachename.h"
#include "oggfixtures.h"
#include "ogghelpertestsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

using namespace OggFixtures;

namespace {

// Decodes in these tests wait for the test, not for a clock.
constexpr OggDecodeCache::Limits patient{std::chrono::minutes(2), std::chrono::seconds(0),
                                         std::chrono::minutes(2)};

// The real decoder helper behind a gate: once armed, the next launch waits before it starts
// decoding until the gate opens. Counts every launch.
class GatedHelper {
public:
    explicit GatedHelper(const QString& name)
        : m_folder(TestEnvironment::makeFolder(name + QStringLiteral("-gate")))
    {
        const QByteArray folder = QFile::encodeName(m_folder);
        m_script = executableScript(
            name + QStringLiteral("-decoder"),
            "echo launched >> '" + folder + "/launches'\n" + "if /bin/rm '" + folder +
                "/armed' 2>/dev/null; then\n" + "    : > '" + folder + "/held'\n" +
                "    while [ ! -e '" + folder + "/open' ]; do /bin/sleep 0.01; done\n" + "fi\n" +
                "exec '" + QByteArray::fromStdString(helper()) + "' \"$@\"");
    }
    std::string program() const { return QFile::encodeName(m_script).toStdString(); }
    void arm()
    {
        QFile::remove(file("open"));
        QFile::remove(file("held"));
        TestEnvironment::writeFile(file("armed"), {});
    }
    // True once the armed launch is waiting at the gate.
    bool waitUntilHeld() const
    {
        return waitFor([&] { return QFile::exists(file("held")); }, 60000);
    }
    void open() { TestEnvironment::writeFile(file("open"), {}); }
    int launches() const
    {
        QFile log(file("launches"));
        return log.open(QIODevice::ReadOnly) ? static_cast<int>(log.readAll().count("launched"))
                                             : 0;
    }

private:
    QString file(const char* name) const { return m_folder + QLatin1Char('/') + name; }
    QString m_folder;
    QString m_script;
};

// One call of decoded() on a thread of its own, whose kernel thread id is known. Going, it
// waits for the call to end.
struct BackgroundDecode {
    std::promise<pid_t> started;
    std::shared_future<pid_t> thread = started.get_future().share();
    std::future<std::optional<QString>> result;

    BackgroundDecode(OggDecodeCache& cache, const QString& ogg)
        : result(std::async(std::launch::async, [this, &cache, ogg] {
              started.set_value(gettid());
              return cache.decoded(ogg);
          }))
    {}
    bool isRunning() const
    {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    }
    // True once the thread sleeps in a wait (a lock, a condition, a future), as the kernel
    // reports it; false after a minute.
    bool waitUntilAsleep()
    {
        const QString stat = QStringLiteral("/proc/self/task/%1/stat").arg(thread.get());
        return waitFor(
            [&] {
                QFile file(stat);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray text = file.readAll();
                // The state letter follows the command name, which is in parentheses.
                const qsizetype close = text.lastIndexOf(')');
                return close >= 0 && text.mid(close + 2, 1) == "S";
            },
            60000);
    }
};

QString finalPathIn(const QString& folder, const QString& ogg)
{
    return folder + QLatin1Char('/') + OggCacheName::cacheName(ogg) + QStringLiteral(".caf");
}

QString partPathIn(const QString& folder, const QString& ogg)
{
    return folder + QLatin1Char('/') + OggCacheName::cacheName(ogg) + QStringLiteral("-part.caf");
}

// Waits for a call that may hang when the cache is wrong; absent after a minute.
std::optional<QString> within(std::future<std::optional<QString>>& call)
{
    if (call.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the call still waits";
        return std::nullopt;
    }
    return call.get();
}

} // namespace

TEST(OggDecodeCache, TwoRequestsForOneNewFileShareOneDecode)
{
    const QString ogg = oggFixture(QStringLiteral("shared"), 2, 3.0);
    GatedHelper gate(QStringLiteral("shared"));
    OggDecodeCache cache(TestEnvironment::makeFolder(QStringLiteral("shared-cache")),
                         gate.program(), patient);
    std::optional<BackgroundDecode> first, second;
    // First of all on the way out, also when an assertion ends the test early.
    const auto openGate = qScopeGuard([&] { gate.open(); });

    gate.arm();
    first.emplace(cache, ogg);
    ASSERT_TRUE(gate.waitUntilHeld());
    // The second request comes while the first decode is under way and waits for it.
    second.emplace(cache, ogg);
    ASSERT_TRUE(second->waitUntilAsleep());
    EXPECT_TRUE(first->isRunning());
    gate.open();

    const std::optional<QString> results[2] = {within(first->result), within(second->result)};
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(readWithSndfile(*results[0]).frames, 3 * 44100);
    EXPECT_EQ(gate.launches(), 1);
}

TEST(OggDecodeCache, HitsAndOtherFilesAreServedWhileALongDecodeRuns)
{
    const QString held = oggFixture(QStringLiteral("held"), 2, 2.0);
    const QString cached = oggFixture(QStringLiteral("cached"), 1, 1.0);
    const QString other = oggFixture(QStringLiteral("other"), 2, 1.0);
    GatedHelper gate(QStringLiteral("aside"));
    OggDecodeCache cache(TestEnvironment::makeFolder(QStringLiteral("aside-cache")), gate.program(),
                         patient);
    std::optional<BackgroundDecode> decode;
    std::future<std::optional<QString>> hit, otherDecode;
    const auto openGate = qScopeGuard([&] { gate.open(); });
    const std::optional<QString> cachedFile = cache.decoded(cached);
    ASSERT_TRUE(cachedFile);

    gate.arm();
    decode.emplace(cache, held);
    ASSERT_TRUE(gate.waitUntilHeld());
    hit = std::async(std::launch::async, [&] { return cache.decoded(cached); });
    EXPECT_EQ(within(hit), cachedFile);
    otherDecode = std::async(std::launch::async, [&] { return cache.decoded(other); });
    const std::optional<QString> otherFile = within(otherDecode);
    ASSERT_TRUE(otherFile);
    EXPECT_EQ(readWithSndfile(*otherFile).frames, 44100);
    EXPECT_TRUE(decode->isRunning());
    EXPECT_EQ(gate.launches(), 3);

    gate.open();
    const std::optional<QString> heldFile = within(decode->result);
    ASSERT_TRUE(heldFile);
    EXPECT_EQ(readWithSndfile(*heldFile).frames, 2 * 44100);
}

// Another process decoding the same file holds the name's lock; an open file description of
// this process's own holds it just the same.
TEST(OggDecodeCache, RequestWaitsForAnotherProcessAndTakesTheFileItMade)
{
    const QString ogg = oggFixture(QStringLiteral("elsewhere"), 1, 1.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("elsewhere-cache"));
    GatedHelper counter(QStringLiteral("elsewhere"));
    OggDecodeCache cache(folder, counter.program(), patient);
    const QString finalPath =
        folder + QLatin1Char('/') + OggCacheName::cacheName(ogg) + QStringLiteral(".caf");
    // What the other process makes: a complete cache file, decoded by another cache.
    OggDecodeCache elsewhere(TestEnvironment::makeFolder(QStringLiteral("elsewhere-other")),
                             helper());
    const std::optional<QString> made = elsewhere.decoded(ogg);
    ASSERT_TRUE(made);

    std::optional<BackgroundDecode> request;
    {
        const OggCacheLock otherProcess =
            OggCacheLock::tryName(folder, OggCacheName::hashForKey(OggCacheName::cacheKey(ogg)));
        request.emplace(cache, ogg);
        ASSERT_TRUE(request->waitUntilAsleep());
        EXPECT_TRUE(request->isRunning());
        ASSERT_TRUE(QFile::copy(*made, finalPath));
    }
    EXPECT_EQ(within(request->result), finalPath);
    EXPECT_EQ(counter.launches(), 0);
}

TEST(OggDecodeCache, FailedMoveIntoPlaceReportsAbsentAndLeavesNoPartFile)
{
    const QString ogg = oggFixture(QStringLiteral("blocked"), 2, 1.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("blocked-cache"));
    OggDecodeCache cache(folder, helper());
    const QString name = OggCacheName::cacheName(ogg);
    // A folder where the decoded file should go: no rename replaces it, not even as root.
    const QString blocker = folder + QLatin1Char('/') + name + QStringLiteral(".caf");
    ASSERT_TRUE(QDir().mkpath(blocker));
    ASSERT_TRUE(TestEnvironment::writeFile(blocker + QStringLiteral("/keep"), "mine"));

    EXPECT_FALSE(cache.decoded(ogg));
    EXPECT_EQ(cacheFiles(folder), QStringList());
    EXPECT_TRUE(QFile::exists(blocker + QStringLiteral("/keep")));

    ASSERT_TRUE(QDir(blocker).removeRecursively());
    const std::optional<QString> cached = cache.decoded(ogg);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, blocker);
    EXPECT_EQ(readWithSndfile(*cached).frames, 44100);
    EXPECT_EQ(cacheFiles(folder), QStringList{name + QStringLiteral(".caf")});
}

// What lies under a final name is handed out only when its header holds the whole data chunk: a
// power loss between the write and the rename of an older version could leave a file empty or
// cut short there. Such a file is decoded again in its place.
TEST(OggDecodeCache, AFileUnderAFinalNameIsServedOnlyWhenWhole)
{
    const QString ogg = oggFixture(QStringLiteral("whole"), 2, 1.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("whole-cache"));
    const QString finalPath = finalPathIn(folder, ogg);
    const std::optional<QString> decoded = OggDecodeCache(folder, helper()).decoded(ogg);
    ASSERT_EQ(decoded, finalPath);
    QFile made(finalPath);
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    const QByteArray whole = made.readAll();
    made.close();

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"cut in half", whole.left(whole.size() / 2)},
        {"garbage", QByteArray(100000, 'g')},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(TestEnvironment::writeFile(finalPath, c.bytes));
        // A cache of a process that has not seen the file yet.
        OggDecodeCache cache(folder, helper());
        EXPECT_EQ(cache.decoded(ogg), finalPath) << c.name;
        EXPECT_EQ(readWithSndfile(finalPath).frames, 44100) << c.name;
        EXPECT_EQ(cacheFiles(folder), QStringList{QFileInfo(finalPath).fileName()}) << c.name;
    }
    // A whole file is served as it is.
    struct stat before {};
    ::stat(QFile::encodeName(finalPath).constData(), &before);
    EXPECT_EQ(OggDecodeCache(folder, helper()).decoded(ogg), finalPath);
    struct stat after {};
    ::stat(QFile::encodeName(finalPath).constData(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A hit is served by its name alone (the name holds the source's path, size and time, and no
// part of a file ever has a final name): no helper is started or asked before the file is
// handed out. Afterwards, in the background, its frame count is checked against the source's
// header: a file of another length there (an older version's decode, or a source rewritten in
// place with its size and time kept) is removed, and the next request decodes the source again.
TEST(OggDecodeCache, AHitNeedsNoHelperAndAFileOfAnotherLengthGoesAfterwards)
{
    const QString ogg = oggFixture(QStringLiteral("hit-alone"), 2, 1.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("hit-alone-cache"));
    const QString finalPath = finalPathIn(folder, ogg);
    ASSERT_EQ(OggDecodeCache(folder, helper()).decoded(ogg), finalPath);
    GatedHelper gate(QStringLiteral("hit-alone"));
    {
        // A process that has not seen the file yet; its checks wait for an hour.
        OggDecodeCache::Limits later = patient;
        later.backgroundDelay = std::chrono::hours(1);
        OggDecodeCache cache(folder, gate.program(), later);
        const std::set<pid_t> helpersBefore = OggHelperTest::helpersBelow(getpid());
        gate.arm();
        EXPECT_EQ(cache.decoded(ogg), finalPath);
        Result<OggDecodeCache::Playable> playable = cache.playable(ogg);
        ASSERT_TRUE(playable);
        EXPECT_EQ(playable->path, finalPath);
        EXPECT_EQ(gate.launches(), 0);
        for (const pid_t started : OggHelperTest::helpersBelow(getpid()))
            EXPECT_TRUE(helpersBefore.count(started)) << "a helper started: " << started;
        gate.open();
    }

    const std::optional<QString> shorter =
        OggDecodeCache(TestEnvironment::makeFolder(QStringLiteral("hit-alone-shorter")), helper())
            .decoded(oggFixture(QStringLiteral("hit-alone-shorter"), 2, 0.5));
    ASSERT_TRUE(shorter);
    QFile other(*shorter);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    ASSERT_TRUE(TestEnvironment::writeFile(finalPath, other.readAll()));
    OggDecodeCache::Limits atOnce = patient;
    atOnce.backgroundDelay = std::chrono::milliseconds(0);
    OggDecodeCache cache(folder, helper(), atOnce);
    {
        // Nothing is removed while the folder is held: the file is read as it was served.
        const OggCacheLock reading = OggCacheLock::folder(folder, OggCacheLock::Mode::Shared);
        EXPECT_EQ(cache.decoded(ogg), finalPath);
        EXPECT_EQ(readWithSndfile(finalPath).frames, 22050) << "served as it is";
    }
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(finalPath); }, 30000));
    EXPECT_EQ(cache.decoded(ogg), finalPath);
    EXPECT_EQ(readWithSndfile(finalPath).frames, 44100);
}

// A decode killed with kill -9 leaves its part file; nobody holds its name's lock then. Setting
// up the cache removes such files, and only them.
TEST(OggDecodeCache, PartFilesNobodyWritesGoWhenTheCacheIsSetUp)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("abandoned-cache"));
    const uint64_t writing = 0x00000000000abcde;
    const QString abandoned = folder + QStringLiteral("/fedcba9876543210-part.caf");
    const QString written = folder + QStringLiteral("/00000000000abcde-part.caf");
    const QString foreign = folder + QStringLiteral("/notes-part.caf");
    for (const QString& file : {abandoned, written, foreign})
        ASSERT_TRUE(TestEnvironment::writeFile(file, QByteArray(4096, 'p')));
    // Another process decoding this name.
    const OggCacheLock otherProcess = OggCacheLock::tryName(folder, writing);

    OggDecodeCache cache(folder, helper());
    EXPECT_FALSE(QFile::exists(abandoned));
    EXPECT_TRUE(QFile::exists(written));
    EXPECT_TRUE(QFile::exists(foreign)) << "not a name the cache gives";
}

namespace {

// The real decoder helper, what it tells the player let through up to its first chunk and then
// held until the test opens the gate (or cuts the messages off): the fill is under way, with
// frames written, and cannot end.
class HeldFill {
public:
    explicit HeldFill(const QString& name)
        : m_folder(TestEnvironment::makeFolder(name + QStringLiteral("-held")))
    {
        m_script = executableScript(
            name + QStringLiteral("-held-decoder"),
            OggHelperTest::heldHelperScript(m_folder, QByteArray::fromStdString(helper()), 1));
    }
    ~HeldFill() { open(); }
    std::string program() const { return QFile::encodeName(m_script).toStdString(); }
    bool waitUntilHeld() const
    {
        return waitFor([&] { return QFile::exists(file("held")); }, 60000);
    }
    void open() { TestEnvironment::writeFile(file("open"), {}); }
    // The messages end here, as if the helper had died.
    void cut() { TestEnvironment::writeFile(file("cut"), {}); }
    // The process the cache started.
    pid_t started() const
    {
        QFile pid(file("shell"));
        return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toInt() : 0;
    }

private:
    QString file(const char* name) const { return m_folder + QLatin1Char('/') + name; }
    QString m_folder;
    QString m_script;
};

// ogg's part file, read behind its fill once fill holds the helper's output back.
Result<std::unique_ptr<AudioFile>> openBehindHeldFill(OggDecodeCache& cache, const QString& ogg,
                                                      const HeldFill& fill, int maxReadRate = 0)
{
    using R = Result<std::unique_ptr<AudioFile>>;
    Result<OggDecodeCache::Playable> playable = cache.playable(ogg);
    if (!playable || !playable->growing)
        return R::failure(AudioError::NotFound, QStringLiteral("no fill to read behind"));
    if (!fill.waitUntilHeld())
        return R::failure(AudioError::NotFound, QStringLiteral("the fill was never held"));
    return AudioFile::openGrowing(playable->growing, maxReadRate);
}

// A player of file whose null output keeps what it received, in output.
Result<std::unique_ptr<AudioPlayer>> recordedPlayer(std::unique_ptr<AudioFile> file,
                                                    std::atomic<NullOutput*>& output)
{
    return AudioPlayer::create(std::move(file), [&output] {
        auto made = std::make_unique<NullOutput>(true);
        output = made.get();
        return made;
    });
}

} // namespace

// The sound starts from the first frames written while the rest is still being decoded; the
// cache file is whole afterwards and holds what was played.
TEST(OggDecodeCache, PlaybackStartsBeforeTheFillEndsAndTheFileIsWholeAfterwards)
{
    const QString ogg = oggFixture(QStringLiteral("growing"), 2, 3.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("growing-cache"));
    // About two of the helper's chunks: a second and a half of the three.
    HeldFill fill(QStringLiteral("growing"));
    OggDecodeCache cache(folder, fill.program(), patient);

    auto file = openBehindHeldFill(cache, ogg, fill, AudioOutput::maxSampleRate);
    ASSERT_TRUE(file) << file.errorText().toStdString();
    EXPECT_EQ((*file)->length(), 3 * 44100) << "the length the source states";
    std::atomic<NullOutput*> output{nullptr};
    auto player = recordedPlayer(file.take(), output);
    ASSERT_TRUE(player);
    (*player)->play();
    // A fifth of a second heard while the fill is held.
    ASSERT_TRUE(
        waitFor([&] { return output && output.load()->received().size() >= 2 * 8820; }, 10000));
    EXPECT_FALSE(QFile::exists(finalPathIn(folder, ogg)));
    EXPECT_TRUE(QFile::exists(partPathIn(folder, ogg)));
    const std::vector<float> heard = output.load()->received();

    fill.open();
    const std::optional<QString> cached = cache.decoded(ogg);
    ASSERT_EQ(cached, finalPathIn(folder, ogg));
    EXPECT_FALSE(QFile::exists(partPathIn(folder, ogg)));
    const Pcm pcm = readWithSndfile(*cached);
    EXPECT_EQ(pcm.frames, 3 * 44100);
    // What was heard is the start of the file, frame for frame.
    ASSERT_LE(heard.size(), pcm.samples.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), pcm.samples.begin()));
    // The whole file plays to its end behind the finished writer.
    ASSERT_TRUE(waitFor([&] { return !(*player)->isPlaying(); }, 15000));
    EXPECT_NEAR((*player)->duration(), 3.0, 1e-6);
}

// A seek beyond what the fill has written, and a pause and play while the player waits there,
// return at once instead of holding the caller (the window) until the writer gets there; the
// sound goes on from the sought place once it is written.
TEST(OggDecodeCache, ASeekBeyondTheFillReturnsAtOnceAndPlaysFromThereOnceWritten)
{
    using namespace std::chrono;
    const QString ogg = oggFixture(QStringLiteral("seek-ahead"), 2, 3.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("seek-ahead-cache"));
    HeldFill fill(QStringLiteral("seek-ahead"));
    OggDecodeCache cache(folder, fill.program(), patient);

    auto file = openBehindHeldFill(cache, ogg, fill, AudioOutput::maxSampleRate);
    ASSERT_TRUE(file);
    std::atomic<NullOutput*> output{nullptr};
    auto player = recordedPlayer(file.take(), output);
    ASSERT_TRUE(player);
    (*player)->play();
    ASSERT_TRUE(
        waitFor([&] { return output && output.load()->received().size() >= 2 * 4410; }, 10000));

    // Were the seek to wait for the writer, it would return only once this lets the fill go.
    std::promise<void> released;
    std::thread gate([&, done = released.get_future()] {
        done.wait_for(seconds(8));
        fill.open();
    });
    const auto start = steady_clock::now();
    (*player)->setCurrentTime(2.5);
    (*player)->pause();
    (*player)->play();
    const auto took = steady_clock::now() - start;
    released.set_value();
    gate.join();
    EXPECT_LT(took, seconds(3)) << "waited for the writer";

    ASSERT_TRUE(waitFor([&] { return !(*player)->isPlaying(); }, 15000));
    const std::optional<QString> cached = cache.decoded(ogg);
    ASSERT_TRUE(cached);
    const Pcm pcm = readWithSndfile(*cached);
    // The file from the sought place on was heard, frame for frame.
    const std::vector<float> heard = output.load()->received();
    const auto from = pcm.samples.begin() + 2 * 110250;
    ASSERT_GE(pcm.samples.end() - from, 2 * 17640);
    EXPECT_NE(std::search(heard.begin(), heard.end(), from, from + 2 * 17640), heard.end());
}

// A helper that dies while the cache file is being filled (its messages end before the end of
// the stream): the reader behind the writer stops with an error, nothing is left under either
// name, and the next request decodes.
TEST(OggDecodeCache, HelperDyingDuringTheFillLeavesNothingThatIsServed)
{
    const QString ogg = oggFixture(QStringLiteral("killed-helper"), 2, 3.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("killed-helper-cache"));
    HeldFill fill(QStringLiteral("killed-helper"));
    OggDecodeCache cache(folder, fill.program(), patient);

    auto file = openBehindHeldFill(cache, ogg, fill);
    ASSERT_TRUE(file);
    fill.cut();

    std::vector<float> chunk(2 * 4096);
    ReadResult read;
    while ((read = (*file)->readInterleaved(chunk.data(), 4096)).status == ReadStatus::Frames) {
    }
    EXPECT_EQ(read.status, ReadStatus::Error);
    // The reader hears of the failure once the part file is gone.
    EXPECT_EQ(cacheFiles(folder).filter(QStringLiteral("caf")), QStringList());

    const std::optional<QString> again = OggDecodeCache(folder, helper()).decoded(ogg);
    ASSERT_TRUE(again);
    EXPECT_EQ(readWithSndfile(*again).frames, 3 * 44100);
}

// The player quitting during a fill: shutdown() returns while the fill would hold it for ever,
// the part file is gone, the fill's helper killed and its thread ended, those reading behind
// the writer meet an error, and nothing is started afterwards.
TEST(OggDecodeCache, ShutdownDuringAFillEndsItAtOnceAndLeavesNoPartFile)
{
    const QString ogg = oggFixture(QStringLiteral("quit-during-fill"), 2, 3.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("quit-during-fill-cache"));
    HeldFill fill(QStringLiteral("quit-during-fill"));
    OggDecodeCache cache(folder, fill.program(), patient);
    auto file = openBehindHeldFill(cache, ogg, fill);
    ASSERT_TRUE(file) << file.errorText().toStdString();
    ASSERT_TRUE(QFile::exists(partPathIn(folder, ogg)));
    const pid_t started = fill.started();
    ASSERT_GT(started, 0);

    auto quitting = std::async(std::launch::async, [&] { cache.shutdown(); });
    ASSERT_EQ(quitting.wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << "shutdown waits for the fill";
    EXPECT_FALSE(QFile::exists(partPathIn(folder, ogg)));
    ASSERT_TRUE(cache.waitUntilStopped(std::chrono::steady_clock::now() + std::chrono::minutes(1)))
        << "the fill's thread still runs";
    errno = 0;
    EXPECT_EQ(kill(started, 0), -1) << "the fill's helper still runs";
    EXPECT_EQ(errno, ESRCH);

    std::vector<float> chunk(2 * 4096);
    ReadResult read;
    while ((read = (*file)->readInterleaved(chunk.data(), 4096)).status == ReadStatus::Frames) {
    }
    EXPECT_EQ(read.status, ReadStatus::Error);
    const Result<QString> after =
        cache.decodedFile(oggFixture(QStringLiteral("after-quit"), 1, 0.5));
    EXPECT_EQ(after.error(), AudioError::Write);
    EXPECT_EQ(cacheFiles(folder).filter(QStringLiteral("caf")), QStringList());
}

// A request waits for a decode's first frames no longer than the decode may take to make them,
// and no longer than its caller wants; the decode goes on for whoever asks next.
TEST(OggDecodeCache, AWaitForTheFirstFramesIsBoundedAndCanBeStopped)
{
    const QString ogg = oggFixture(QStringLiteral("bounded"), 2, 1.0);
    GatedHelper gate(QStringLiteral("bounded"));
    const auto openGate = qScopeGuard([&] { gate.open(); });
    {
        OggDecodeCache cache(TestEnvironment::makeFolder(QStringLiteral("stopped-cache")),
                             gate.program(), patient);
        gate.arm();
        std::stop_source stop;
        auto request =
            std::async(std::launch::async, [&] { return cache.playable(ogg, stop.get_token()); });
        ASSERT_TRUE(gate.waitUntilHeld());
        stop.request_stop();
        ASSERT_EQ(request.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_FALSE(request.get());
        gate.open();
        const std::optional<QString> decoded = cache.decoded(ogg);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(readWithSndfile(*decoded).frames, 44100);
    }
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("hasty-cache"));
    OggDecodeCache::Limits hasty = patient;
    hasty.firstFrames = std::chrono::milliseconds(300);
    OggDecodeCache cache(folder, gate.program(), hasty);
    gate.arm();
    auto request = std::async(std::launch::async, [&] { return cache.playable(ogg); });
    ASSERT_TRUE(gate.waitUntilHeld());
    ASSERT_EQ(request.wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << "waited past the decode's limit";
    const Result<OggDecodeCache::Playable> refused = request.get();
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), AudioError::Corrupt);
    EXPECT_EQ(cacheFiles(folder).filter(QStringLiteral("caf")), QStringList());
}

// A process killed with kill -9 in the middle of a fill leaves its part file, which nobody
// serves: the next cache set up over the folder removes it and decodes afresh.
TEST(OggDecodeCache, ProcessKilledDuringTheFillLeavesNothingThatIsServed)
{
    const QString ogg = oggFixture(QStringLiteral("killed-process"), 2, 3.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("killed-process-cache"));
    HeldFill fill(QStringLiteral("killed-process"));
    const std::string program = fill.program();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OggDecodeCache cache(folder, program, patient);
        _exit(cache.decoded(ogg) ? 0 : 1);
    }
    ASSERT_TRUE(fill.waitUntilHeld());
    ASSERT_TRUE(QFile::exists(partPathIn(folder, ogg)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fill.open();

    OggDecodeCache cache(folder, helper());
    EXPECT_FALSE(QFile::exists(partPathIn(folder, ogg)));
    EXPECT_FALSE(QFile::exists(finalPathIn(folder, ogg)));
    const std::optional<QString> cached = cache.decoded(ogg);
    ASSERT_TRUE(cached);
    EXPECT_EQ(readWithSndfile(*cached).frames, 3 * 44100);
}

// Besides the count, the complete files stay within the budget: the smaller of its cap and a
// tenth of the free space (the cache's own files counted as free). The file just decoded and
// a file held open are never removed, however far over the budget they go.
TEST(OggDecodeCache, PruneKeepsTheBudgetButNeverTheFileJustMadeOrOneHeldOpen)
{
    QStringList sources;
    for (int i = 0; i < 4; ++i)
        sources << oggFixture(QStringLiteral("budget-%1").arg(i), 2, 1.0);
    // One second of stereo float: 352,800 bytes and the header.
    const struct {
        const char* name;
        OggCacheSpace space;
    } cases[] = {
        {"a small disk", {int64_t(4) << 30, [](const QString&) { return int64_t(4000000); }}},
        {"a small cap on the real disk", {500000, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("budget-cache-") +
                                                           QString::fromUtf8(c.name));
        OggDecodeCache cache(folder, helper(), {}, c.space);
        auto present = [&](int i) { return QFile::exists(finalPathIn(folder, sources[i])); };

        Result<OggDecodeCache::Playable> held = cache.playable(sources[0]);
        ASSERT_TRUE(held);
        ASSERT_TRUE(cache.decoded(sources[0]));
        ASSERT_TRUE(cache.decoded(sources[1]));
        EXPECT_TRUE(present(0)) << "held open";
        EXPECT_TRUE(present(1)) << "just made";
        ASSERT_TRUE(cache.decoded(sources[2]));
        EXPECT_TRUE(present(0));
        EXPECT_FALSE(present(1));
        EXPECT_TRUE(present(2));

        held = Result<OggDecodeCache::Playable>::failure(AudioError::None, {});
        ASSERT_TRUE(cache.decoded(sources[3]));
        EXPECT_FALSE(present(0)) << "no longer held";
        EXPECT_FALSE(present(2));
        EXPECT_TRUE(present(3));
    }
}

// A fill that the free space cannot hold is not started: the folder cannot take the file.
TEST(OggDecodeCache, NoFillStartsThatTheFreeSpaceCannotHold)
{
    const QString ogg = oggFixture(QStringLiteral("no-room"), 2, 1.0);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("no-room-cache"));
    OggDecodeCache cramped(folder, helper(), {},
                           {int64_t(4) << 30, [](const QString&) { return int64_t(300000); }});
    const Result<QString> refused = cramped.decodedFile(ogg);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), AudioError::Write);
    EXPECT_EQ(cacheFiles(folder).filter(QStringLiteral("caf")), QStringList());

    OggDecodeCache roomy(folder, helper(), {},
                         {int64_t(4) << 30, [](const QString&) { return int64_t(400000); }});
    EXPECT_TRUE(roomy.decoded(ogg));
}
