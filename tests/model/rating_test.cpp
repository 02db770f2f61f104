/*
 * Follows a rating from a key press to where it is kept and back: in an extended attribute of the
 * audio file, or in a JSON store when the file system takes no attributes. Ratings are counted in
 * half stars, 0 to 10, while rate() on the model takes whole stars. The model tests open real
 * files and then poll, because reads and writes finish in the background after the model has
 * already shown the new value. The keeper and store tests work one level lower, on a queue they
 * hold still and on store files they write themselves.
 */
#include "fileoperations.h"
#include "filerating.h"
#include "filestamp.h"
#include "playermodel.h"
#include "ratingkeeper.h"
#include "ratingstore.h"
#include "standardizedurl.h"

#include "filestate.h"
#include "modeltestsupport.h"
#include "openandwait.h"
#include "recordingservices.h"
#include "scratchmount.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <optional>

namespace {

TEST(FileRating, ReadsTheHalfStarsAsDecimalDigitsOnly)
{
    // The accepted range is 0 to 10 in plain digits, with one trailing NUL tolerated. That case
    // passes its length of 2 so that the NUL becomes part of the array. Anything else gives
    // nullopt, which is distinct from a parsed 0.
    struct Case {
        QByteArray text;
        std::optional<int> halfStars;
    };
    const Case cases[] = {
        {"8", 8},
        {"10", 10},
        {"1", 1},
        {"0", 0},
        {QByteArray("6\0", 2), 6},
        {"11", std::nullopt},
        {"", std::nullopt},
        {"-2", std::nullopt},
        {"4 ", std::nullopt},
        {"008", std::nullopt},
        {"four", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileRating::parse(c.text), c.halfStars) << c.text.toStdString();
}

TEST(FileRating, SaysTheStarsInWords)
{
    // Half stars are divided by two: 7 becomes 3.5, and 8 becomes 4 with no decimals. The singular
    // appears at 2 half stars, and an unrated 0 gives no text.
    EXPECT_EQ(formatRating(8), QStringLiteral("4 stars"));
    EXPECT_EQ(formatRating(2), QStringLiteral("1 star"));
    EXPECT_EQ(formatRating(7), QStringLiteral("3.5 stars"));
    EXPECT_EQ(formatRating(10), QStringLiteral("5 stars"));
    EXPECT_TRUE(formatRating(0).isEmpty());
}

class RatingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetSettings();
        // The shared store's file outlasts a single test, so a rating kept by one would otherwise
        // be found by the next.
        QFile::remove(RatingStore::shared().filePath());
    }
    void TearDown() override
    {
        // The model goes first, so that the background work is drained with no model left to
        // receive its results.
        model.reset();
        drainBackgroundWork();
    }

    // Declared before the model, which is given its address, and so destroyed after it.
    RecordingNowPlaying nowPlaying;
    std::unique_ptr<PlayerModel> model = std::make_unique<PlayerModel>(&nowPlaying);
};

TEST_F(RatingTest, AKeyRatingLandsOnTheFileAsKdeKeepsItAndChangesNeitherBytesNorTime)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("rated"));
    const QString path = makeTone(folder, QStringLiteral("take.wav"), 1);
    const QString key = standardizedPath(path);
    openAndWait(*model, fileUrl(path));
    // Taken after opening, so that the comparisons below cover only what rating does to the file.
    const FileState before = fileState(path);

    // Four stars become 8 half stars in the model and the digit "8" in the attribute.
    model->rate(4);
    // Shown at once, everywhere the model publishes it.
    EXPECT_EQ(model->rating(), 8);
    EXPECT_EQ(model->ratings().value(key), 8);
    ASSERT_TRUE(nowPlaying.info);
    EXPECT_EQ(nowPlaying.info->rating, 8);
    ASSERT_TRUE(waitFor([&] { return ratingAttribute(path) == "8"; }));
    EXPECT_TRUE(fileState(path) == before);

    // Zero takes the rating away: the key leaves the map instead of staying with a 0, and the
    // attribute reads back empty.
    model->rate(0);
    EXPECT_EQ(model->rating(), 0);
    EXPECT_FALSE(model->ratings().contains(key));
    ASSERT_TRUE(waitFor([&] { return ratingAttribute(path).empty(); }));
    EXPECT_TRUE(fileState(path) == before);
    // Nothing went to the player's own store.
    EXPECT_FALSE(QFile::exists(RatingStore::shared().filePath()));
}

TEST_F(RatingTest, TheRatingsOfTheFolderAndOfAFileOpenedAreReadFromTheFiles)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("rated elsewhere"));
    const QString a = makeTone(folder, QStringLiteral("a.wav"), 1);
    const QString b = makeTone(folder, QStringLiteral("b.wav"), 1);
    makeTone(folder, QStringLiteral("c.wav"), 1);
    // The length of 1 leaves the terminating NUL out, so the attribute holds the digit alone.
    ASSERT_EQ(::setxattr(QFile::encodeName(b).constData(), FileRating::attribute, "6", 1, 0), 0);
    // A file manager's half star.
    ASSERT_EQ(::setxattr(QFile::encodeName(a).constData(), FileRating::attribute, "7", 1, 0), 0);

    openAndWait(*model, fileUrl(a));
    ASSERT_TRUE(waitFor([&] { return model->rating() == 7; }));
    // The unrated c.wav has no entry, so the map is compared whole.
    ASSERT_TRUE(waitFor([&] {
        return model->ratings() ==
               QHash<QString, int>{{standardizedPath(a), 7}, {standardizedPath(b), 6}};
    }));

    // Rated by another program meanwhile: the loaded file's rating is read again at each open.
    ASSERT_EQ(::setxattr(QFile::encodeName(b).constData(), FileRating::attribute, "2", 1, 0), 0);
    // The step goes from a.wav to b.wav, whose 6 is already in the map; the 2 has to replace it in
    // both places.
    model->step(1);
    ASSERT_TRUE(waitFor([&] { return model->rating() == 2; }));
    EXPECT_EQ(model->ratings().value(standardizedPath(b)), 2);
}

// A file system that keeps no user attributes: ramfs, mounted for the test.
TEST_F(RatingTest, WhereTheFileSystemKeepsNoAttributesTheRatingStaysWithThePlayer)
{
    ScratchMount drive("ramfs", QStringLiteral("no attributes"));
    if (drive.path.isEmpty())
        GTEST_SKIP() << drive.reason.toStdString();
    const QString path = makeTone(drive.path, QStringLiteral("take.wav"), 1);
    const QString key = standardizedPath(path);
    const FileState before = fileState(path);
    // Makes sure the mount really refuses attributes; otherwise the fallback would not be
    // exercised.
    ASSERT_EQ(ratingAttribute(path), "ENOTSUP");
    QSignalSpy notices(model.get(), &PlayerModel::noticeChanged);

    openAndWait(*model, fileUrl(path));
    model->rate(3);
    EXPECT_EQ(model->rating(), 6);
    ASSERT_TRUE(waitFor([&] { return notices.size() == 1; }));
    EXPECT_EQ(model->notice(),
              QStringLiteral("this drive keeps no ratings: they stay with tolvane player"));
    EXPECT_TRUE(fileState(path) == before);

    // In the store by path, size and time, where a new store reads it.
    RatingStore reader(RatingStore::shared().filePath());
    EXPECT_EQ(reader.find(key, fileStamp(path)), 6);
    // Same path but another stamp: a rating belongs to the file as it was when rated, so a changed
    // file does not inherit it.
    EXPECT_EQ(reader.find(key, QStringLiteral("1|1.0")), std::nullopt);

    // Told once a run.
    model->rate(5);
    // The reader was built before this rating was made, so the wait ends only if find() sees what
    // another store object has written since.
    ASSERT_TRUE(waitFor([&] { return reader.find(key, fileStamp(path)) == 10; }));
    // Drained before counting, so that a second notice still on its way would be caught.
    drainBackgroundWork();
    EXPECT_EQ(notices.size(), 1);

    // Another run reads it back.
    model = std::make_unique<PlayerModel>();
    openAndWait(*model, fileUrl(path));
    EXPECT_TRUE(waitFor([&] { return model->rating() == 10; }));
}

TEST(RatingKeeper, AReadThatRanBeforeAWriteNeverShowsOverIt)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("read before write"));
    const QString key = standardizedPath(makeTone(folder, QStringLiteral("take.wav"), 1));
    RatingStore store(folder + QStringLiteral("/ratings.json"));
    FileOperations operations;
    RatingKeeper keeper(operations, store);
    QList<int> shown;
    QObject::connect(&keeper, &RatingKeeper::ratingsChanged,
                     [&](const QHash<QString, int>& ratings) { shown.append(ratings.value(key)); });

    // The thread held, then a read of the unrated file queued ahead of the rating's write.
    QSemaphore held;
    // Occupies the urgent queue until the semaphore is released, which fixes the order: the read
    // runs first, then the write.
    operations.urgent([&](uint64_t) { held.acquire(); });
    keeper.readFile(key);
    keeper.rate(key, 8);
    held.release();
    ASSERT_TRUE(operations.finishUrgent(std::chrono::seconds(10)));
    // Results reach the keeper through the event loop, so finished operations alone are not
    // enough; the second pass covers events posted during the first.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Only the rating itself was announced. The early read found no rating, and had it been
    // published, value(key) would have added a 0 to the list.
    EXPECT_EQ(shown, QList<int>{8});
    EXPECT_EQ(keeper.ratingOf(key), 8);

    // A read after the write shows what the file has.
    keeper.readFile(key);
    ASSERT_TRUE(operations.finishUrgent(std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_EQ(keeper.ratingOf(key), 8);
}

// What a store file that is not the player's, or no longer whole, gives: nothing rated, and a
// good file once the next rating is stored.
TEST(RatingStore, ABrokenStoreCountsAsEmptyAndIsReplacedWhole)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("broken store"));
    const QString file = folder + QStringLiteral("/ratings.json");
    const QString stamp = QStringLiteral("100|1.5");
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"garbage", [&] { TestEnvironment::writeFile(file, "\x01\x02{{not json"); }},
        {"truncated",
         [&] { TestEnvironment::writeFile(file, R"({"/a.wav":{"stamp":"100|1.5",)"); }},
        {"wrong values",
         [&] {
             // Each entry fails in its own way: 99 is above 10, a string stands where an object
             // belongs, 2.5 is not whole, and the last has no stamp.
             TestEnvironment::writeFile(
                 file, R"({"/a.wav":{"stamp":"100|1.5","rating":99},"/b.wav":"x",)"
                       R"("/c.wav":{"stamp":"100|1.5","rating":2.5},"/d.wav":{"rating":4}})");
         }},
        {"oversized",
         [&] {
             // Well-formed JSON with a good rating of 4 for /a.wav, padded past the limit, so that
             // its size alone rules it out.
             QByteArray big = R"({"/a.wav":{"stamp":"100|1.5","rating":4},"pad":")";
             big += QByteArray(RatingStore::sizeLimit, 'x') + "\"}";
             TestEnvironment::writeFile(file, big);
         }},
        {"a folder", [&] { QDir().mkpath(file); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path and leave different things there: the first call clears a
        // folder, the second a file or pipe.
        QDir(file).removeRecursively();
        QFile::remove(file);
        c.make();
        RatingStore store(file);
        for (const char* key : {"/a.wav", "/b.wav", "/c.wav", "/d.wav"})
            EXPECT_EQ(store.find(QString::fromLatin1(key), stamp), std::nullopt) << key;
        if (QFileInfo(file).isDir()) {
            // Nothing takes a folder's place: the rating is not kept, and nothing breaks.
            EXPECT_FALSE(store.store(QStringLiteral("/e.wav"), stamp, 6));
            continue;
        }
        ASSERT_TRUE(store.store(QStringLiteral("/e.wav"), stamp, 6));
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // The raw file is read to show that the old content was dropped, not merged: the new entry
        // is the only key.
        const QJsonObject entries = QJsonDocument::fromJson(written.readAll()).object();
        EXPECT_EQ(entries.keys(), QStringList{QStringLiteral("/e.wav")});
        EXPECT_EQ(RatingStore(file).find(QStringLiteral("/e.wav"), stamp), 6);
    }
}

TEST(RatingStore, KeepsTheMostRecentlyRatedWithinItsBound)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("full store"));
    const QString file = folder + QStringLiteral("/ratings.json");
    QJsonObject entries;
    // Fills the store exactly to its bound, with "stored" rising from 1000, so that /0.wav is the
    // oldest and /1.wav the next.
    for (int i = 0; i < RatingStore::maxEntries; ++i) {
        entries.insert(QStringLiteral("/%1.wav").arg(i),
                       QJsonObject{{QStringLiteral("stamp"), QStringLiteral("1|1.0")},
                                   {QStringLiteral("rating"), 4},
                                   {QStringLiteral("stored"), double(1000 + i)}});
    }
    ASSERT_TRUE(TestEnvironment::writeFile(file, QJsonDocument(entries).toJson()));

    RatingStore store(file);
    ASSERT_TRUE(store.store(QStringLiteral("/new.wav"), QStringLiteral("1|1.0"), 8));
    RatingStore reread(file);
    EXPECT_EQ(reread.find(QStringLiteral("/new.wav"), QStringLiteral("1|1.0")), 8);
    // The oldest went; the next oldest stays.
    EXPECT_EQ(reread.find(QStringLiteral("/0.wav"), QStringLiteral("1|1.0")), std::nullopt);
    EXPECT_EQ(reread.find(QStringLiteral("/1.wav"), QStringLiteral("1|1.0")), 4);
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // One entry came in and exactly one went, so the count is back at the bound.
    EXPECT_EQ(QJsonDocument::fromJson(written.readAll()).object().size(), RatingStore::maxEntries);
}

} // namespace
