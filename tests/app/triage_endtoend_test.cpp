/*
 * Runs the player as a separate process under a private X server and sorts audio files with real
 * key presses: digits rate, Delete moves to the trash, Ctrl+Z brings back. Results are read from
 * outside the process: file attributes, the rating store, the trash folder, MPRIS through
 * playerctl and the accessibility bus. The player works at its own pace, so the check after a key
 * press waits for its effect, and only then are the other traces compared directly. The fixture
 * clears store and trash, start() must run before any key, and TearDown quits the player. All of
 * it is built only where XCB is available.
 */
#include "filerating.h"
#include "ratingstore.h"
#include "triage.h"

#include "filestate.h"
#include "runningplayertestsupport.h"
#include "scratchmount.h"
#include "screenreader.h"
#include "signaltone.h"
#include "testenvironment.h"
#include "xservertestsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#if TOLVANE_HAVE_XCB
#include "xinputtestsupport.h"
#endif

namespace {

#if TOLVANE_HAVE_XCB

constexpr uint32_t keyDelete = 0xffff;
constexpr uint32_t keyZ = 0x7a;
// Digits have consecutive keysyms, so keyDigit0 + n is the key for n: 0x30 + 4 = 0x34 is "4".
constexpr uint32_t keyDigit0 = 0x30;
constexpr uint32_t keyF = 0x66;

QString trashFolder()
{
    // The path is built from XDG_DATA_HOME with no fallback, so the test run has to set it, and
    // the player has to see the same value.
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
}

// The rating MPRIS shows, as playerctl reads it: stars / 5; absent when there is none.
std::optional<double> mprisRating()
{
    bool number = false;
    // Text that is no number, such as the empty output for a missing entry, leaves the flag false.
    // That keeps "no rating" apart from a rating of 0.
    const double value = metadata(QStringLiteral("xesam:userRating")).toDouble(&number);
    return number ? std::optional(value) : std::nullopt;
}

bool mprisRatingIs(std::optional<double> expected)
{
    return waitFor([&] {
        const std::optional<double> shown = mprisRating();
        // Without an expected value this holds as soon as nothing is shown. Otherwise the decimals
        // read from text are compared with a small tolerance.
        return expected ? shown && std::abs(*shown - *expected) < 1e-9 : !shown;
    });
}

// The real player under a private X server with one of the takes of a folder, its window
// found, ready for keys as the X server delivers them.
class TriageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A player already on the bus could answer the playerctl calls in place of the one under
        // test.
        ASSERT_FALSE(playerOnBus());
        QFile::remove(RatingStore::shared().filePath());
        // Emptied so that a trashed b.wav gets exactly that name; the tests look for it under
        // files/ and info/.
        QDir(trashFolder()).removeRecursively();
        if (server.display.isEmpty())
            GTEST_SKIP() << "needs Xvfb";
    }
    void TearDown() override
    {
        // Null when SetUp skipped the test or start() was never reached; TearDown runs even then.
        if (player) {
            EXPECT_TRUE(player->quit());
        }
    }

    // Tones of different lengths, so that each file's bytes are its own.
    QStringList takes(const QString& folder, const QStringList& names)
    {
        QStringList paths;
        for (const QString& name : names) {
            ToneSpec spec;
            // The size is read before the path is appended, so three names give 20, 21 and 22
            // seconds.
            spec.seconds = 20 + paths.size();
            paths.append(QDir(folder).filePath(name));
            EXPECT_TRUE(writeTone(paths.last(), spec));
        }
        return paths;
    }
    void start(const QString& file)
    {
        player = std::make_unique<RunningPlayer>(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), file,
                                                 server.environment());
        ASSERT_TRUE(player->waitUntilOnBus());
        ASSERT_TRUE(waitFor([] {
            return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing");
        }));
        input = std::make_unique<XInput>(server.display);
        ASSERT_TRUE(input->isConnected());
        // The assignment inside the condition keeps the window for press(). While the player has
        // not shown it yet, the result is XCB_NONE and the wait goes on.
        ASSERT_TRUE(waitFor([&] { return (window = input->playerWindow()) != XCB_NONE; }));
    }
    void press(uint32_t keysym, uint16_t state = 0) { input->pressKey(window, keysym, state); }
    static bool titleIs(const QString& title)
    {
        // The tones carry no tags, so the title is the file's base name: "c" means that c.wav is
        // now loaded.
        return waitFor([&] { return metadata(QStringLiteral("xesam:title")) == title; });
    }
    // What a screen reader reads of the running player over the AT-SPI bus.
    ScreenReader reader() const
    {
        // Built anew for each query, so that after a restart it looks for the new process id.
        return ScreenReader(QStringLiteral("pid:%1").arg(player->pid()));
    }
    // The player's notice, read over the bus as an alert while it shows.
    bool alerts(const QString& notice) const
    {
        return reader()
            .waitFor([&](const AccessibleTree::Node& node) {
                return AccessibleTree::role(node) == QLatin1String("alert") &&
                       AccessibleTree::name(node) == notice &&
                       AccessibleTree::hasState(node, QStringLiteral("showing"));
            })
            .has_value();
    }

    // Members are destroyed in reverse order, so the input connection and the player are gone
    // before the X server ends.
    XServer server;
    std::unique_ptr<RunningPlayer> player;
    std::unique_ptr<XInput> input;
    xcb_window_t window = XCB_NONE;
};

TEST_F(TriageEndToEnd, AKeyRatesTheFileAsItsAttributeWithoutTouchingItsBytesOrTime)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("e2e rating"));
    const QString take = takes(folder, {"take.wav"}).first();
    const FileState before = fileState(take);
    start(take);

    press(keyDigit0 + 4);
    // The attribute holds two points per star: 4 stars are stored as "8", while MPRIS shows 4 / 5
    // = 0.8.
    ASSERT_TRUE(waitFor([&] { return ratingAttribute(take) == "8"; }));
    EXPECT_TRUE(mprisRatingIs(0.8));
    EXPECT_TRUE(fileState(take) == before);
    // A screen reader reads it in the title row, and in the file's row once the list shows.
    EXPECT_TRUE(reader().waitFor(QStringLiteral("label"), QStringLiteral("4 stars")));
    press(keyF);
    EXPECT_TRUE(reader().waitFor(QStringLiteral("table cell"), QStringLiteral("4 stars")));

    press(keyDigit0 + 0);
    ASSERT_TRUE(waitFor([&] { return ratingAttribute(take).empty(); }));
    EXPECT_TRUE(mprisRatingIs(std::nullopt));
    EXPECT_TRUE(fileState(take) == before);
    // Absence cannot be waited for as a node, so the condition is turned round: the application
    // node matches once nothing below it shows a name ending in " stars".
    EXPECT_TRUE(reader().waitFor([](const AccessibleTree::Node& node) {
        return AccessibleTree::role(node) == QLatin1String("application") &&
               !AccessibleTree::find(node, [](const AccessibleTree::Node& n) {
                   return AccessibleTree::name(n).endsWith(QLatin1String(" stars")) &&
                          AccessibleTree::hasState(n, QStringLiteral("showing"));
               });
    })) << "no stars left to read";
    // The drive took the attribute, so the player's own store must not have been created.
    EXPECT_FALSE(QFile::exists(RatingStore::shared().filePath()));
}

// ramfs keeps no user attributes; mounting one needs the right to, which the test machines
// (root) have.
TEST_F(TriageEndToEnd, OnADriveWithoutAttributesTheRatingStaysWithThePlayerAcrossRuns)
{
    ScratchMount drive("ramfs", QStringLiteral("e2e no attributes"));
    if (drive.path.isEmpty())
        GTEST_SKIP() << drive.reason.toStdString();
    const QString take = takes(drive.path, {"take.wav"}).first();
    const FileState before = fileState(take);
    start(take);

    press(keyDigit0 + 3);
    EXPECT_TRUE(
        alerts(QStringLiteral("this drive keeps no ratings: they stay with tolvane player")));
    const QString store = RatingStore::shared().filePath();
    ASSERT_TRUE(waitFor([&] {
        QFile file(store);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject entries = QJsonDocument::fromJson(file.readAll()).object();
        // A file that is missing or only partly written gives 0 here and is read again. Three
        // stars are stored as 6.
        return entries.value(take).toObject().value(QStringLiteral("rating")).toInt() == 6;
    }));
    EXPECT_EQ(ratingAttribute(take), "ENOTSUP");
    EXPECT_TRUE(mprisRatingIs(0.6));
    EXPECT_TRUE(fileState(take) == before);

    ASSERT_TRUE(player->quit());
    player.reset();
    // The old process has to leave the bus before the restart, or start() could take its name for
    // the new player's. The file has no attribute, so the rating read afterwards must come from
    // the store.
    ASSERT_TRUE(waitFor([] { return !playerOnBus(); }));
    start(take);
    EXPECT_TRUE(mprisRatingIs(0.6));
}

TEST_F(TriageEndToEnd, DeleteThenCtrlZPutsTheFileBackByteForByteWithItsRating)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("e2e trash"));
    const QStringList paths = takes(folder, {"a.wav", "b.wav", "c.wav"});
    start(paths[1]);
    press(keyDigit0 + 5);
    ASSERT_TRUE(waitFor([&] { return ratingAttribute(paths[1]) == "10"; }));
    const FileState before = fileState(paths[1]);

    press(keyDelete);
    ASSERT_TRUE(titleIs(QStringLiteral("c")));
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Playing"));
    EXPECT_FALSE(QFile::exists(paths[1]));
    const QString inTrash = trashFolder() + QStringLiteral("/files/b.wav");
    EXPECT_TRUE(fileState(inTrash) == before);
    QFile info(trashFolder() + QStringLiteral("/info/b.wav.trashinfo"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    // The trash info file holds the original path percent-encoded with its slashes kept, so a
    // space in it reads %20.
    EXPECT_TRUE(info.readAll().contains("Path=" + QUrl::toPercentEncoding(paths[1], "/")));

    press(keyZ, XCB_MOD_MASK_CONTROL);
    ASSERT_TRUE(titleIs(QStringLiteral("b")));
    EXPECT_TRUE(fileState(paths[1]) == before);
    EXPECT_EQ(ratingAttribute(paths[1]), "10");
    EXPECT_TRUE(mprisRatingIs(1.0));
    EXPECT_FALSE(QFile::exists(inTrash));
    // exists() asks the file system for the name, so it tells the truth even though this object
    // still has the file open.
    EXPECT_FALSE(info.exists());
}

TEST_F(TriageEndToEnd, DeleteOnTheLastPlaysThePreviousAndOnTheOnlyOneLeavesNothingLoaded)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("e2e last"));
    const QStringList paths = takes(folder, {"a.wav", "b.wav"});
    start(paths[1]);
    press(keyDelete);
    // b is the last file and has no successor, so playback falls back to a. Deleting a as well
    // leaves nothing to play.
    ASSERT_TRUE(titleIs(QStringLiteral("a")));
    press(keyDelete);
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Stopped"); }));
    // playerctl prints the track's object path in single quotes, so the expected text carries them
    // too.
    EXPECT_EQ(metadata(QStringLiteral("mpris:trackid")),
              QStringLiteral("'") + MprisService::noTrack + QStringLiteral("'"));
    for (const QString& path : paths)
        EXPECT_FALSE(QFile::exists(path));
    for (const char* name : {"a.wav", "b.wav"})
        EXPECT_TRUE(QFile::exists(trashFolder() + QStringLiteral("/files/") + name)) << name;
    // The last one comes back first.
    press(keyZ, XCB_MOD_MASK_CONTROL);
    ASSERT_TRUE(titleIs(QStringLiteral("a")));
}

TEST_F(TriageEndToEnd, CtrlZOntoATakenPathLeavesBothFilesWhereTheyAre)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("e2e taken"));
    const QStringList paths = takes(folder, {"a.wav", "b.wav", "c.wav"});
    start(paths[1]);
    // Both states are recorded, the trashed file's and later the newcomer's, so that the end can
    // prove neither was overwritten or swapped.
    const FileState trashed = fileState(paths[1]);
    press(keyDelete);
    ASSERT_TRUE(titleIs(QStringLiteral("c")));
    ASSERT_TRUE(TestEnvironment::writeFile(paths[1], "a new file in its place"));
    const FileState newcomer = fileState(paths[1]);

    press(keyZ, XCB_MOD_MASK_CONTROL);
    EXPECT_TRUE(alerts(Triage::takenText(QStringLiteral("b.wav"))));
    // Keys are taken in order and the file operations run in order: once c has gone too, the
    // attempt to put b back has been made.
    press(keyDelete);
    // With b gone, c was the last of the folder, so deleting it goes back to a.
    ASSERT_TRUE(titleIs(QStringLiteral("a")));
    // Nothing moved back: the trashed file stays in the trash, the new one in its place.
    const QString inTrash = trashFolder() + QStringLiteral("/files/b.wav");
    EXPECT_TRUE(fileState(paths[1]) == newcomer);
    EXPECT_TRUE(fileState(inTrash) == trashed);
    EXPECT_TRUE(QFile::exists(trashFolder() + QStringLiteral("/info/b.wav.trashinfo")));
}

#endif

} // namespace
