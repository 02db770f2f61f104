/*
 * Moves files to the trash through a PlayerModel and takes them back, checking the files on disk,
 * the trash's own folders, the listed names and what plays next. The fixture starts with an empty
 * trash and lays out small tones. The move and the undo finish in the background, so the tests
 * wait for the address, the list or a notice to change before they check the rest. Gates in the
 * thread pool hold back folder scans where their order against a removal matters. The last test
 * does this with a FolderWatch alone, without a player.
 */
#include "filerating.h"
#include "folderwatch.h"
#include "playermodel.h"
#include "standardizedurl.h"
#include "triage.h"

#include "filestate.h"
#include "modelprobe.h"
#include "modeltestsupport.h"
#include "openandwait.h"
#include "scratchmount.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

QString trashFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
}

// A file that is missing or cannot be opened reads as empty, so a comparison with the bytes of a
// tone fails for it too.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TriageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetSettings();
        // The tests use the same names again. With an older b.wav still in the trash, the next
        // would be given another name there and inTrash() would point to the wrong file.
        QDir(trashFolder()).removeRecursively();
    }
    void TearDown() override
    {
        // The model goes first, so that the drain also covers what its end leaves behind.
        model.reset();
        drainBackgroundWork();
    }

    // a.wav, b.wav … as many as names, each its own bytes; opens the one at open and waits
    // until the folder is listed and its neighbours are ready.
    void takes(const QString& folderName, const QStringList& names, int open)
    {
        folder = TestEnvironment::makeFolder(folderName);
        paths.clear();
        // The tones last 1, 1.25, 1.5 seconds and so on, so that a mix-up of two files shows in
        // their bytes.
        for (const QString& name : names)
            paths.append(makeTone(folder, name, 1 + 0.25 * double(paths.size())));
        openAndWait(*model, fileUrl(paths[open]));
        // A failed ASSERT in here leaves only this function; the test that called it goes on.
        ASSERT_TRUE(waitFor([&] { return model->folderFiles().size() == names.size(); }));
        drainBackgroundWork();
    }
    // In the order of the list, so comparing with it checks the places as well as the names.
    QStringList listed() const { return names(model->folderFiles()); }
    QString inTrash(const QString& name) const
    {
        return trashFolder() + QStringLiteral("/files/") + name;
    }
    QString trashInfo(const QString& name) const
    {
        return QString::fromUtf8(contents(trashFolder() + QStringLiteral("/info/") + name +
                                          QStringLiteral(".trashinfo")));
    }

    // A pointer, so that TearDown can end the model before the fixture itself goes. It is made
    // with the fixture, before SetUp runs.
    std::unique_ptr<PlayerModel> model = std::make_unique<PlayerModel>();
    QString folder;
    QStringList paths;
};

TEST_F(TriageTest, TheLoadedFileGoesToTheTrashAndTheNextPlaysFromItsPreparedPlayer)
{
    takes(QStringLiteral("three takes"), {"a.wav", "b.wav", "c.wav"}, 1);
    // Read now, as the path is empty after the move.
    const QByteArray bytes = contents(paths[1]);
    ASSERT_TRUE(PlayerModelProbe::preloaded(*model).contains(standardizedPath(paths[2])));
    // No scan can deliver while the pool is held: the list follows the trash by itself.
    PoolGates gates;
    gates.queue();

    model->moveToTrash();
    // This comes about with the pool still held, so neither the move nor the change to c may
    // depend on a free pool thread.
    ASSERT_TRUE(waitFor([&] { return model->url() == fileUrl(paths[2]); }));
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(listed(), (QStringList{"a.wav", "c.wav"}));
    EXPECT_FALSE(model->fileInfo().contains(standardizedPath(paths[1])));
    EXPECT_FALSE(model->loudness().contains(standardizedPath(paths[1])));
    EXPECT_FALSE(QFile::exists(paths[1]));
    EXPECT_EQ(contents(inTrash(QStringLiteral("b.wav"))), bytes);
    // The trash knows where it came from.
    const QString origin =
        QStringLiteral("Path=") + QString::fromLatin1(QUrl::toPercentEncoding(paths[1], "/"));
    // The record keeps the path percent-encoded with its slashes left as they are: a space in it
    // reads %20.
    EXPECT_TRUE(trashInfo(QStringLiteral("b.wav")).contains(origin))
        << trashInfo(QStringLiteral("b.wav")).toStdString();
    EXPECT_TRUE(model->canUndoMoveToTrash());
}

TEST_F(TriageTest, AfterTheLastFileThePreviousPlaysAndAfterTheOnlyOneNothing)
{
    takes(QStringLiteral("two takes"), {"a.wav", "b.wav"}, 1);
    model->moveToTrash();
    ASSERT_TRUE(waitFor([&] { return model->url() == fileUrl(paths[0]); }));
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(listed(), QStringList{"a.wav"});

    // Now a is the only one left, with no neighbour on either side. The model ends up as if
    // nothing had been opened, which is not an error.
    model->moveToTrash();
    ASSERT_TRUE(waitFor([&] { return model->url().isEmpty(); }));
    EXPECT_FALSE(model->isPlaying());
    EXPECT_TRUE(model->title().isEmpty());
    EXPECT_TRUE(model->error().isEmpty());
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_FALSE(model->folderVisible());
    EXPECT_TRUE(QFile::exists(inTrash(QStringLiteral("a.wav"))));
    EXPECT_TRUE(QFile::exists(inTrash(QStringLiteral("b.wav"))));
}

TEST_F(TriageTest, UndoPutsBackNewestFirstByteForByteWithTheRatingListedInItsPlace)
{
    takes(QStringLiteral("undo"), {"a.wav", "b.wav", "c.wav"}, 1);
    // Rated before the states are recorded, since the files put back are held against those. The 4
    // is kept as 8, twice the number given, both in the file's attribute and in the model.
    model->rate(4);
    const FileState states[] = {fileState(paths[1]), fileState(paths[2])};

    model->moveToTrash(); // b, then c plays
    ASSERT_TRUE(waitFor([&] { return model->url() == fileUrl(paths[2]); }));
    model->moveToTrash(); // c, then a plays
    ASSERT_TRUE(waitFor([&] { return model->url() == fileUrl(paths[0]); }));
    ASSERT_EQ(listed(), QStringList{"a.wav"});

    // c went last and comes back first. b follows and has to land between a and c, not at the end
    // of the list.
    model->undoMoveToTrash();
    ASSERT_TRUE(waitFor([&] { return model->url() == fileUrl(paths[2]); }));
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(listed(), (QStringList{"a.wav", "c.wav"}));
    model->undoMoveToTrash();
    ASSERT_TRUE(waitFor([&] { return model->url() == fileUrl(paths[1]); }));
    EXPECT_EQ(listed(), (QStringList{"a.wav", "b.wav", "c.wav"}));
    EXPECT_FALSE(model->canUndoMoveToTrash());

    // states[0] is b and states[1] is c, one behind their places in paths.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(fileState(paths[i + 1]) == states[i]) << i;
    EXPECT_EQ(ratingAttribute(paths[1]), "8");
    EXPECT_EQ(model->rating(), 8);
    // The trash keeps no record of files it no longer holds.
    EXPECT_TRUE(QDir(trashFolder() + QStringLiteral("/files"))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                    .isEmpty());
    EXPECT_TRUE(QDir(trashFolder() + QStringLiteral("/info"))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                    .isEmpty());

    // Nothing left to undo: nothing happens.
    model->undoMoveToTrash();
    // Gives an undo that should not happen the time to show itself.
    drainBackgroundWork();
    EXPECT_EQ(model->url(), fileUrl(paths[1]));
}

TEST_F(TriageTest, UndoOntoATakenPathSaysSoAndLeavesBothFilesAlone)
{
    takes(QStringLiteral("taken"), {"a.wav", "b.wav", "c.wav"}, 1);
    const QByteArray trashed = contents(paths[1]);
    model->moveToTrash();
    ASSERT_TRUE(waitFor([&] { return model->url() == fileUrl(paths[2]); }));
    ASSERT_TRUE(TestEnvironment::writeFile(paths[1], "a new file in its place"));
    // Watched only from here, so the notice waited for is the undo's.
    QSignalSpy notices(model.get(), &PlayerModel::noticeChanged);

    model->undoMoveToTrash();
    ASSERT_TRUE(waitFor([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(model->notice(), Triage::takenText(QStringLiteral("b.wav")));
    EXPECT_EQ(contents(paths[1]), QByteArray("a new file in its place"));
    EXPECT_EQ(contents(inTrash(QStringLiteral("b.wav"))), trashed);
    EXPECT_FALSE(trashInfo(QStringLiteral("b.wav")).isEmpty());
    EXPECT_EQ(model->url(), fileUrl(paths[2]));
    // The refused undo is used up, although the file and its record are still in the trash.
    EXPECT_FALSE(model->canUndoMoveToTrash());
}

TEST_F(TriageTest, MovedOnMeanwhileTheTrashedFileOnlyLeavesTheListAndItsNeighbourPlayer)
{
    takes(QStringLiteral("moved on"), {"a.wav", "b.wav", "c.wav", "d.wav"}, 1);
    // Down before the trash has returned: b is c's neighbour by then, its player prepared.
    model->moveToTrash();
    // The event loop has not turned since the call above, so the model cannot have seen the
    // outcome of the move yet. When it does, b is no longer the loaded file and nothing else may
    // start to play.
    model->step(1);
    ASSERT_EQ(model->url(), fileUrl(paths[2]));
    ASSERT_TRUE(waitFor([&] { return listed() == QStringList{"a.wav", "c.wav", "d.wav"}; }));
    drainBackgroundWork();
    EXPECT_EQ(model->url(), fileUrl(paths[2]));
    EXPECT_FALSE(QFile::exists(paths[1]));
    // With b gone, the neighbours of c are a and d; the player prepared for b has to make way for
    // a's.
    const QStringList prepared = PlayerModelProbe::preloaded(*model);
    EXPECT_FALSE(prepared.contains(standardizedPath(paths[1])));
    EXPECT_TRUE(prepared.contains(standardizedPath(paths[0])));
    EXPECT_TRUE(prepared.contains(standardizedPath(paths[3])));
}

TEST_F(TriageTest, BeforeItsFolderIsListedTheFilePlaysOnUntilItIsThenTheNextGoesOn)
{
    // Laid out by hand, because takes() would wait for the listing that this test holds back.
    folder = TestEnvironment::makeFolder(QStringLiteral("not listed yet"));
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        paths.append(makeTone(folder, QString::fromLatin1(name), 1));
    {
        // The folder's first scan cannot run until the gate opens.
        PoolGates gates;
        // Queued before the open, so that the scan the open starts lines up behind it.
        const int gate = gates.queue();
        openAndWait(*model, fileUrl(paths[1]));
        ASSERT_TRUE(model->folderFiles().isEmpty());
        model->moveToTrash();
        ASSERT_TRUE(waitFor([&] { return !QFile::exists(paths[1]); }));
        // Lets the outcome of the move reach the model. With no list there is no neighbour to go
        // to, so b has to stay loaded and playing.
        QCoreApplication::processEvents();
        EXPECT_EQ(model->url(), fileUrl(paths[1]));
        EXPECT_TRUE(model->isPlaying());
        gates.open(gate);
    }
    // The scan finds only a and c. The model still has to go on from the place b had by name, to
    // c; starting at the top of the list would give a.
    ASSERT_TRUE(waitFor([&] { return model->url() == fileUrl(paths[2]); }));
    EXPECT_EQ(listed(), (QStringList{"a.wav", "c.wav"}));
}

// tmpfs: GIO has no trash on system internal mounts.
TEST_F(TriageTest, WithoutATrashForTheFileSystemNothingMoves)
{
    // The path is empty when the mount could not be made, and the test is skipped with the reason.
    ScratchMount drive("tmpfs", QStringLiteral("no trash"));
    if (drive.path.isEmpty())
        GTEST_SKIP() << drive.reason.toStdString();
    const QString path = makeTone(drive.path, QStringLiteral("take.wav"), 1);
    // Gives the model somewhere to go, so that moving on in spite of the failure would be seen.
    makeTone(drive.path, QStringLiteral("next.wav"), 1);
    const QByteArray bytes = contents(path);
    openAndWait(*model, fileUrl(path));
    QSignalSpy notices(model.get(), &PlayerModel::noticeChanged);

    model->moveToTrash();
    ASSERT_TRUE(waitFor([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(model->notice(), Triage::noTrashText(QStringLiteral("take.wav")));
    EXPECT_EQ(contents(path), bytes);
    EXPECT_EQ(model->url(), fileUrl(path));
    EXPECT_TRUE(model->isPlaying());
    EXPECT_FALSE(model->canUndoMoveToTrash());
}

// ramfs: another file system than the home folder's, whose trash is at its top.
TEST_F(TriageTest, OnAnotherDriveTheTrashAtItsTopTakesTheFileAndGivesItBack)
{
    ScratchMount drive("ramfs", QStringLiteral("other drive"));
    if (drive.path.isEmpty())
        GTEST_SKIP() << drive.reason.toStdString();
    const QString path = makeTone(drive.path, QStringLiteral("take.wav"), 1);
    const QByteArray bytes = contents(path);
    openAndWait(*model, fileUrl(path));
    model->moveToTrash();
    ASSERT_TRUE(waitFor([&] { return model->url().isEmpty(); }));
    // The folder carries the user's number: .Trash-1000 for user 1000.
    const QString topTrash =
        drive.path + QStringLiteral("/.Trash-%1/files/take.wav").arg(::getuid());
    EXPECT_EQ(contents(topTrash), bytes);

    // Nothing is loaded at this point; the undo has to open the file again by itself.
    model->undoMoveToTrash();
    ASSERT_TRUE(waitFor([&] { return model->url() == fileUrl(path); }));
    EXPECT_EQ(contents(path), bytes);
    EXPECT_FALSE(QFile::exists(topTrash));
}

// A scan that listed the folder before the file went must not bring it back.
TEST(FolderWatch, AScanFromBeforeARemovalIsNotApplied)
{
    // Work left in the pool by earlier tests would upset the order of gates and scan below.
    drainBackgroundWork();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("stale scan"));
    const QString a = makeTone(folder, QStringLiteral("a.wav"), 1);
    const QString b = makeTone(folder, QStringLiteral("b.wav"), 1);
    FolderWatch watch;
    QList<QStringList> lists;
    QObject::connect(&watch, &FolderWatch::folderFilesChanged,
                     [&](const QList<QUrl>& files) { lists.append(names(files)); });
    watch.refresh(fileUrl(a));
    ASSERT_TRUE(waitFor([&] { return watch.files().size() == 2; }));
    // The lists of the first scan are dropped, so that what is counted later comes from the
    // removal and the held scan.
    lists.clear();

    PoolGates gates;
    const int listing = gates.queue();
    watch.refresh(fileUrl(a)); // lists b, behind the gate
    // Holds the pool again behind the scan, so that b can be removed between the listing and what
    // follows it.
    const int after = gates.queue();
    gates.open(listing);
    // b goes after the scan has listed it, before its result is delivered.
    ASSERT_TRUE(QFile::rename(b, folder + QStringLiteral("/../b moved.wav")));
    // The removal hands back what was known about b. It is kept for the insert below, which takes
    // it as an argument.
    const std::optional<FileInfo> info = watch.remove(standardizedPath(b));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->playable);
    gates.open(after);
    drainBackgroundWork();
    // Exactly one list, the removal's own. A stale scan that was applied would add another, with b
    // in it.
    EXPECT_EQ(lists, QList<QStringList>{QStringList{"a.wav"}});
    EXPECT_EQ(names(watch.folderFiles()), QStringList{"a.wav"});

    // Back in its place by name, at once.
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/../b moved.wav"), b));
    makeTone(folder, QStringLiteral("c 10.wav"), 1);
    // Numbers in names count as numbers: 9 comes before 10, where a comparison by character would
    // put "c 10" first.
    makeTone(folder, QStringLiteral("c 9.wav"), 1);
    watch.refresh(fileUrl(a));
    ASSERT_TRUE(waitFor([&] { return watch.files().size() == 4; }));
    watch.remove(standardizedPath(b));
    watch.insert(fileUrl(b), standardizedPath(b), *info);
    // Checked before the event loop turns, so the insert itself has to find the place. The same
    // check after the drain shows that no later scan changes it.
    EXPECT_EQ(names(watch.folderFiles()), (QStringList{"a.wav", "b.wav", "c 9.wav", "c 10.wav"}));
    EXPECT_TRUE(watch.fileInfo().contains(standardizedPath(b)));
    drainBackgroundWork();
    EXPECT_EQ(names(watch.folderFiles()), (QStringList{"a.wav", "b.wav", "c 9.wav", "c 10.wav"}));
}

} // namespace
