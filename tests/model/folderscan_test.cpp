#include "folderscan.h"
#include "localfile.h"
#include "openandwait.h"
#include "peaks.h"
#include "playermodel.h"
#include "standardizedurl.h"

#include "audiosource.h"
#include "fileinfo.h"
#include "uniquefd.h"

#include "abandonablecall.h"

#include "modelprobe.h"
#include "modeltestsupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A minimal standard MIDI file: header chunk and one empty track.
const QByteArray midiFile =
    QByteArray::fromHex("4d546864000000060000000100604d54726b0000000400ff2f00");

// Counts the opens of one file of a folder from its creation on (inotify).
class OpenCounter {
public:
    // Non-blocking, so that count() gets an error from read once the queue is empty instead of
    // waiting for the next open.
    OpenCounter(const QString& folder, const char* name)
        : m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(name)
    {
        // The watch is on the folder, which makes each event carry the name of the entry opened;
        // count() picks out the one wanted.
        EXPECT_GE(
            ::inotify_add_watch(m_inotify.get(), QFile::encodeName(folder).constData(), IN_OPEN),
            0);
    }
    // The opens seen so far.
    int count()
    {
        // Aligned because events are read in place. The size must hold at least one event with the
        // longest name, 16 + 256 bytes, or read would fail and look like an empty queue.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(m_inotify.get(), buffer, sizeof buffer);
            if (length <= 0)
                return m_count;
            // One read can return several events of different lengths: a fixed header, then len
            // bytes of name padded with zeros. The comparison stops at the first zero, so the
            // padding does not matter. An event for the folder itself has no name and a len of 0.
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    UniqueFd m_inotify;
    QByteArray m_name;
    // Kept between calls, since reading an event takes it off the queue; count() gives a running
    // total.
    int m_count = 0;
};

// Keeps a file's modification time exactly, to the nanosecond.
struct timespec modificationTime(const QString& path)
{
    // Zeroed, so a file that cannot be examined gives time 0 and not garbage.
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mtim;
}

void setModificationTime(const QString& path, const struct timespec& time)
{
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    const struct timespec times[2] = {time, time};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Moves the time on from the file's own, not from the clock, so it differs from the current one
// even when the file was written a moment ago.
void touchLater(const QString& path)
{
    struct timespec time = modificationTime(path);
    time.tv_sec += 10;
    setModificationTime(path, time);
}

// Four playable files, and beside them what a scan must pass over: a hidden file, a text, a MIDI
// file and a folder. The names are chosen for the sort order: a capital among small letters, and 9
// against 10.
QString mixedFolder()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("mixed"));
    const QDir dir(folder);
    const QString wav = makeTone(folder, QStringLiteral("B.wav"), 0.5);
    EXPECT_TRUE(TestEnvironment::ffmpeg(wav, {}, dir.filePath("a.mp3")));
    EXPECT_TRUE(TestEnvironment::ffmpeg(wav, {}, dir.filePath("c10.flac")));
    EXPECT_TRUE(TestEnvironment::ffmpeg(wav, {}, dir.filePath("c9.flac")));
    EXPECT_TRUE(TestEnvironment::ffmpeg(wav, {}, dir.filePath(".x.mp3")));
    TestEnvironment::writeFile(dir.filePath("notes.txt"), "liner notes\n");
    TestEnvironment::writeFile(dir.filePath("song.mid"), midiFile);
    // A folder with an audio file's extension and real audio inside: it must neither be listed
    // itself nor be searched.
    dir.mkdir(QStringLiteral("sub.wav"));
    EXPECT_TRUE(TestEnvironment::ffmpeg(wav, {}, dir.filePath("sub.wav/inner.wav")));
    return folder;
}

TEST(FolderScan, ListsPlayableAudioFilesInFileManagerOrder)
{
    const QString folder = mixedFolder();
    const FolderScan::Result result = FolderScan::scan(folder, {});
    // Case is ignored and digits count as numbers. Sorting by bytes would give B.wav, a.mp3,
    // c10.flac, c9.flac.
    EXPECT_EQ(names(result.files.urls()), (QStringList{"a.mp3", "B.wav", "c9.flac", "c10.flac"}));
    EXPECT_EQ(result.infos.size(), 4);
    for (const QUrl& url : result.files.urls()) {
        ASSERT_TRUE(result.infos.contains(standardizedPath(url)));
        EXPECT_TRUE(result.infos[standardizedPath(url)].playable);
        EXPECT_EQ(result.cache[standardizedPath(url)].info, result.infos[standardizedPath(url)]);
    }
    // The entries passed over leave nothing in the cache either.
    EXPECT_EQ(result.cache.size(), 4);
}

TEST(FolderScan, OggAndCafAreListedByTheirExtension)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("extensions"));
    const QDir dir(folder);
    // Made in a folder of its own, or the source would be listed too.
    const QString wav = makeTone(TestEnvironment::makeFolder("extensions-source"), "s.wav", 0.5);
    ASSERT_TRUE(
        TestEnvironment::ffmpeg(wav, {"-c:a", "libvorbis", "-f", "ogg"}, dir.filePath("loud.OGA")));
    ToneSpec caf;
    caf.seconds = 0.5;
    caf.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    ASSERT_TRUE(writeTone(dir.filePath("take.caf"), caf));
    EXPECT_TRUE(FolderScan::isAudio(dir.filePath("take.caf")));
    EXPECT_TRUE(FolderScan::isAudio(dir.filePath("loud.OGA")));
    EXPECT_FALSE(FolderScan::isAudio(dir.filePath("notes.txt")));

    const FolderScan::Result result = FolderScan::scan(folder, {});
    EXPECT_EQ(names(result.files.urls()), (QStringList{"loud.OGA", "take.caf"}));
}

TEST(FolderScan, UnplayableAudioFileIsDescribedAgainOnlyWhenItChanges)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("unplayable"));
    const QString path = QDir(folder).filePath("fake.wav");
    const QString real = makeTone(TestEnvironment::makeFolder("unplayable-source"), "r.wav", 0.2);
    const QByteArray good = [&] {
        QFile file(real);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // Text of exactly the real file's size, so that only the contents differ.
    TestEnvironment::writeFile(path, QByteArray(good.size(), 'x'));

    const FolderScan::Result first = FolderScan::scan(folder, {});
    EXPECT_TRUE(first.files.isEmpty());
    // The failure is remembered as well; without this entry each scan would have to try the file
    // again.
    ASSERT_EQ(first.cache.size(), 1);
    EXPECT_FALSE(first.cache.begin()->info.playable);
    EXPECT_EQ(first.cache.begin()->info.size, good.size());

    // Real audio now, with the same size and time: the cached description stands.
    const struct timespec time = modificationTime(path);
    TestEnvironment::writeFile(path, good);
    // Writing moved the time on. With the old time back and the size equal, nothing but the
    // contents tells the two files apart.
    setModificationTime(path, time);
    const FolderScan::Result second = FolderScan::scan(folder, first.cache);
    // Still empty although the file would play now, so the answer came from the cache.
    EXPECT_TRUE(second.files.isEmpty());
    EXPECT_EQ(second.cache.begin()->stamp(), first.cache.begin()->stamp());

    // A new time makes it new.
    touchLater(path);
    const FolderScan::Result third = FolderScan::scan(folder, second.cache);
    EXPECT_EQ(names(third.files.urls()), QStringList{"fake.wav"});
}

// Whole seconds keep a ".0", and a size of -1 or a time of 0 is written like any other value. Near
// 1.7 billion a double has steps of about 0.00000024, so .123456789 comes out as .1234567.
TEST(FolderScan, StampIsSizeAndExactModificationTime)
{
    EXPECT_EQ(FolderScan::stamp(1234, 1700000000.25), QStringLiteral("1234|1700000000.25"));
    EXPECT_EQ(FolderScan::stamp(0, 1700000000), QStringLiteral("0|1700000000.0"));
    EXPECT_EQ(FolderScan::stamp(-1, 0), QStringLiteral("-1|0.0"));
    EXPECT_EQ(FolderScan::stamp(7, 1700000000.123456789), QStringLiteral("7|1700000000.1234567"));
}

TEST(FolderScan, FolderThatCannotBeReadGivesNothing)
{
    const FolderScan::Result result =
        FolderScan::scan(QDir(TestEnvironment::workDir()).filePath("no-such-folder"), {});
    EXPECT_TRUE(result.files.isEmpty());
    EXPECT_TRUE(result.infos.isEmpty());
    EXPECT_TRUE(result.cache.isEmpty());
}

// The model goes first and its jobs are waited for afterwards, so that none is still running when
// the next test makes its folders.
class ModelFolderTest : public ::testing::Test {
protected:
    void SetUp() override { forgetSettings(); }
    void TearDown() override
    {
        model.reset();
        drainBackgroundWork();
    }
    std::unique_ptr<PlayerModel> model = std::make_unique<PlayerModel>();
};

TEST_F(ModelFolderTest, PlayPublishesTheFolderOfTheLoadedFile)
{
    const QString folder = mixedFolder();
    model->setShowFolder(true);
    EXPECT_FALSE(model->folderVisible());
    openAndWait(*model, fileUrl(QDir(folder).filePath("c9.flac")));

    EXPECT_TRUE(model->folderVisible());
    drainBackgroundWork();
    EXPECT_EQ(names(model->folderFiles()), (QStringList{"a.mp3", "B.wav", "c9.flac", "c10.flac"}));
    EXPECT_EQ(model->fileInfo().size(), 4);
    EXPECT_TRUE(model->fileInfo().contains(QDir(folder).filePath("c10.flac")));
}

TEST_F(ModelFolderTest, UnchangedRescanAssignsNothingAndATouchedFileIsDescribedAgain)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("rescan"));
    const QString first = makeTone(folder, "1.wav", 0.5);
    const QString second = makeTone(folder, "2.wav", 0.5);
    openAndWait(*model, fileUrl(first));

    drainBackgroundWork();
    ASSERT_EQ(model->folderFiles().size(), 2);

    QSignalSpy files(model.get(), &PlayerModel::folderFilesChanged);
    QSignalSpy infos(model.get(), &PlayerModel::fileInfoChanged);
    model->pause();
    model->play();
    drainBackgroundWork();
    EXPECT_EQ(files.size(), 0);
    EXPECT_EQ(infos.size(), 0);

    // Longer now, and newer.
    ToneSpec spec;
    spec.seconds = 1.5;
    ASSERT_TRUE(writeTone(second, spec));
    touchLater(second);
    model->play();
    drainBackgroundWork();
    EXPECT_EQ(files.size(), 0);
    ASSERT_EQ(infos.size(), 1);
    EXPECT_NEAR(model->fileInfo()[second].length.value_or(0), 1.5, 0.01);
}

TEST_F(ModelFolderTest, UnplayableFileStaysInTheCacheButNotInTheList)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("model-unplayable"));
    const QString good = makeTone(folder, "good.wav", 0.5);
    TestEnvironment::writeFile(QDir(folder).filePath("bad.wav"), "not audio\n");
    openAndWait(*model, fileUrl(good));

    drainBackgroundWork();
    EXPECT_EQ(names(model->folderFiles()), QStringList{"good.wav"});
    const InfoCache& cache = PlayerModelProbe::infoCache(*model);
    ASSERT_TRUE(cache.contains(QDir(folder).filePath("bad.wav")));
    EXPECT_FALSE(cache[QDir(folder).filePath("bad.wav")].info.playable);
}

TEST_F(ModelFolderTest, OnlyTheNewestScanIsApplied)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("two-plays"));
    const QString first = makeTone(folder, "1.wav", 3);
    openAndWait(*model, fileUrl(first));

    drainBackgroundWork();
    ASSERT_EQ(names(model->folderFiles()), QStringList{"1.wav"});
    QSignalSpy files(model.get(), &PlayerModel::folderFilesChanged);
    {
        PoolGates gates;
        const int before = gates.queue();
        // A play scans the folder again once it has changed.
        makeTone(folder, "2.wav", 0.5);
        model->play(); // scan 1
        const int between = gates.queue();
        model->play();      // scan 2, after it
        gates.open(before); // scan 1 runs and sees two files
        makeTone(folder, "3.wav", 0.5);
        gates.open(between); // scan 2 sees three
    }
    drainBackgroundWork();
    // Scan 1's result differs from the list too: applied, it would have shown up here.
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(names(files[0][0].value<QList<QUrl>>()), (QStringList{"1.wav", "2.wav", "3.wav"}));
}

// A play in a folder that has not changed since its last scan scans nothing: a step costs the
// same in a big folder as in a small one. A change to the folder (a file added, one written
// again in place) makes the next play scan it.
TEST_F(ModelFolderTest, AnUnchangedFolderIsNotScannedAgain)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("unchanged"));
    const QString first = makeTone(folder, "1.wav", 3);
    makeTone(folder, "2.wav", 1);
    openAndWait(*model, fileUrl(first));
    drainBackgroundWork();
    ASSERT_EQ(names(model->folderFiles()), (QStringList{"1.wav", "2.wav"}));
    const auto scans = [&] { return FolderScan::scansStarted(); };
    const int64_t before = scans();
    for (int i = 0; i < 3; ++i) {
        model->play();
        drainBackgroundWork();
    }
    EXPECT_EQ(scans(), before);

    makeTone(folder, "3.wav", 1);
    model->play();
    drainBackgroundWork();
    EXPECT_EQ(scans(), before + 1);
    EXPECT_EQ(names(model->folderFiles()), (QStringList{"1.wav", "2.wav", "3.wav"}));

    // Written again in place, longer: described again.
    makeTone(folder, "2.wav", 2);
    model->play();
    drainBackgroundWork();
    EXPECT_EQ(scans(), before + 2);
    EXPECT_NEAR(model->fileInfo().value(numberedPath(folder, 2)).length.value_or(0), 2, 0.01);
}

TEST_F(ModelFolderTest, ScanOfThePreviousFolderIsDropped)
{
    const QString a = makeTone(TestEnvironment::makeFolder("folder-a"), "a.wav", 1);
    const QString b = makeTone(TestEnvironment::makeFolder("folder-b"), "b.wav", 1);
    QSignalSpy files(model.get(), &PlayerModel::folderFilesChanged);
    {
        // The first folder's scan runs only once the second file has been opened.
        PoolGates gates;
        const int gate = gates.queue();
        openAndWait(*model, fileUrl(a));
        openAndWait(*model, fileUrl(b));
        gates.open(gate);
    }
    drainBackgroundWork();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(names(model->folderFiles()), QStringList{"b.wav"});
}

TEST_F(ModelFolderTest, FailedOpenKeepsTheListAndStartsNoScan)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("keeps"));
    const QString good = makeTone(folder, "good.wav", 1);
    openAndWait(*model, fileUrl(good));

    drainBackgroundWork();
    QSignalSpy files(model.get(), &PlayerModel::folderFilesChanged);
    QSignalSpy infos(model.get(), &PlayerModel::fileInfoChanged);
    const QString other = TestEnvironment::makeFolder(QStringLiteral("keeps-other"));
    TestEnvironment::writeFile(QDir(other).filePath("broken.wav"), "broken");
    makeTone(other, "fine.wav", 1);
    openAndWait(*model, fileUrl(QDir(other).filePath("broken.wav")));

    drainBackgroundWork();
    EXPECT_EQ(names(model->folderFiles()), QStringList{"good.wav"});
    EXPECT_EQ(files.size(), 0);
    EXPECT_EQ(infos.size(), 0);
    // Nothing loaded: nothing to scan.
    model->refreshFolder();
    drainBackgroundWork();
    EXPECT_EQ(files.size(), 0);
}

TEST_F(ModelFolderTest, FolderThatVanishedGivesEmptyLists)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("vanishing"));
    const QString path = makeTone(folder, "here.wav", 3);
    openAndWait(*model, fileUrl(path));

    drainBackgroundWork();
    ASSERT_EQ(model->folderFiles().size(), 1);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    model->refreshFolder();
    drainBackgroundWork();
    EXPECT_TRUE(model->folderFiles().isEmpty());
    EXPECT_TRUE(model->fileInfo().isEmpty());
    EXPECT_TRUE(model->isPlaying());
}

TEST_F(ModelFolderTest, StepMovesThroughTheListAndStopsAtBothEnds)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("steps"));
    for (const char* name : {"1.wav", "2.wav", "3.wav"})
        makeTone(folder, name, 1);
    const auto at = [&](const char* name) { return fileUrl(QDir(folder).filePath(name)); };
    openAndWait(*model, at("1.wav"));

    // Before the first scan delivers, the loaded file is in no list: nothing happens.
    stepAndWait(*model, 1);
    EXPECT_EQ(model->url(), at("1.wav"));
    drainBackgroundWork();

    stepAndWait(*model, -1);
    EXPECT_EQ(model->url(), at("1.wav"));
    stepAndWait(*model, 2);
    EXPECT_EQ(model->url(), at("3.wav"));
    EXPECT_TRUE(model->isPlaying());
    stepAndWait(*model, 1);
    EXPECT_EQ(model->url(), at("3.wav"));
    stepAndWait(*model, -1);
    EXPECT_EQ(model->url(), at("2.wav"));
    // A URL spelled differently still finds its place in the list.
    openAndWait(*model, QUrl::fromLocalFile(folder + "/../steps/./1.wav"));

    stepAndWait(*model, 1);
    EXPECT_EQ(model->url(), at("2.wav"));
}

// A listed file that fails to open leaves nothing loaded, and the arrows go on from its place.
TEST_F(ModelFolderTest, StepGoesOnFromAListedFileThatFailsToOpen)
{
    const struct {
        int step;
        const char* lands;
    } cases[] = {{1, "4.wav"}, {-1, "2.wav"}};
    for (const auto& c : cases) {
        const QString folder =
            TestEnvironment::makeFolder(QStringLiteral("failed-step%1").arg(c.step));
        for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"})
            makeTone(folder, name, 1);
        const auto at = [&](const char* name) { return fileUrl(QDir(folder).filePath(name)); };
        openAndWait(*model, at("1.wav"));

        drainBackgroundWork();
        ASSERT_EQ(model->folderFiles().size(), 5);
        // Damaged since it was listed (and no neighbour of 1, so nobody has prepared it).
        TestEnvironment::writeFile(QDir(folder).filePath("3.wav"), "RIFF, then nothing");

        stepAndWait(*model, 2);
        EXPECT_EQ(model->error(), QStringLiteral("can't play \u201C3.wav\u201D"));
        EXPECT_TRUE(model->url().isEmpty());
        EXPECT_EQ(model->folderFiles().size(), 5);

        stepAndWait(*model, c.step);
        EXPECT_EQ(model->url(), at(c.lands));
        EXPECT_TRUE(model->error().isEmpty());
        EXPECT_TRUE(model->isPlaying());
        drainBackgroundWork();
    }
}

// A listed file replaced by a FIFO, as a tool that writes through a named pipe leaves it: nothing
// that reads it waits for a writer. Its description, its reader, its peaks and loudness fail at
// once, the next scan leaves it out, and stepping onto it says it cannot play and goes on past it.
TEST_F(ModelFolderTest, AListedFileReplacedByAFifoFailsAtOnceAndIsSteppedPast)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("fifo-swapped"));
    for (const char* name : {"1.wav", "2.wav", "4.wav", "5.wav"})
        makeTone(folder, name, 1);
    const QString swapped = QDir(folder).filePath("3.ogg");
    ASSERT_TRUE(
        TestEnvironment::ffmpeg(QDir(folder).filePath("1.wav"), {"-c:a", "libvorbis"}, swapped));
    const auto at = [&](const char* name) { return fileUrl(QDir(folder).filePath(name)); };
    openAndWait(*model, at("1.wav"));
    drainBackgroundWork();
    ASSERT_EQ(names(model->folderFiles()),
              (QStringList{"1.wav", "2.wav", "3.ogg", "4.wav", "5.wav"}));
    ASSERT_TRUE(QFile::remove(swapped));
    ASSERT_EQ(::mkfifo(QFile::encodeName(swapped).constData(), 0600), 0);

    struct Readings {
        bool playable = true;
        bool opened = true;
        bool peaks = true;
        bool loudness = true;
        QStringList listed;
    };
    const std::optional<Readings> r = callWithin(hangTimeout, [swapped, folder] {
        Readings readings;
        readings.playable = FileInfo(swapped).playable;
        readings.opened = static_cast<bool>(AudioSource::openFile(swapped));
        readings.peaks = !computePeaks(swapped, 100).isEmpty();
        readings.loudness = computePeaksAndLoudness(swapped, 100).loudness.has_value();
        readings.listed = names(FolderScan::scan(folder, {}).files.urls());
        return readings;
    });
    ASSERT_TRUE(r) << "a reader of the FIFO blocked";
    EXPECT_FALSE(r->playable);
    EXPECT_FALSE(r->opened);
    EXPECT_FALSE(r->peaks);
    EXPECT_FALSE(r->loudness);
    EXPECT_EQ(r->listed, (QStringList{"1.wav", "2.wav", "4.wav", "5.wav"}));

    stepAndWait(*model, 2);
    EXPECT_EQ(model->error(), QStringLiteral("can't play \u201C3.ogg\u201D"));
    EXPECT_TRUE(model->url().isEmpty());
    stepAndWait(*model, 1);
    EXPECT_EQ(model->url(), at("4.wav"));
    EXPECT_TRUE(model->error().isEmpty());
    EXPECT_TRUE(model->isPlaying());
    drainBackgroundWork();
}

// Quick plays while a folder is described for the first time start no scan each: one more scan
// follows the running one and starts from its descriptions, so each file is read once, and
// the newest state is what is shown.
TEST_F(ModelFolderTest, PlaysDuringAScanAddOneScanThatReadsNothingAgain)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("one-scan"));
    for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"})
        makeTone(folder, name, 1);
    // How often one scan opens a file that nothing else opens (4 is no neighbour of 1).
    OpenCounter alone(folder, "4.wav");
    FolderScan::scan(folder, {});
    const int perScan = alone.count();
    ASSERT_GE(perScan, 1);

    OpenCounter opens(folder, "4.wav");
    QSignalSpy files(model.get(), &PlayerModel::folderFilesChanged);
    {
        PoolGates gates;
        const int gate = gates.queue();
        openAndWait(*model,
                    fileUrl(QDir(folder).filePath("1.wav"))); // its scan waits behind the gate
        for (int i = 0; i < 5; ++i) {
            model->pause();
            model->play();
        }
        makeTone(folder, "5.wav", 1);
        gates.open(gate);
    }
    drainBackgroundWork();
    EXPECT_EQ(opens.count(), perScan);
    EXPECT_EQ(files.size(), 1);
    EXPECT_EQ(names(model->folderFiles()),
              (QStringList{"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"}));
}

// A scan of a folder the user has left reads nothing more of it.
TEST_F(ModelFolderTest, ScanOfAFolderLeftBehindStops)
{
    const QString left = TestEnvironment::makeFolder(QStringLiteral("left-behind"));
    for (const char* name : {"1.wav", "2.wav", "3.wav"})
        makeTone(left, name, 1);
    const QString other = makeTone(TestEnvironment::makeFolder("went-to"), "b.wav", 1);
    OpenCounter opens(left, "3.wav");
    {
        PoolGates gates;
        const int gate = gates.queue();
        openAndWait(*model, fileUrl(QDir(left).filePath("1.wav")));

        openAndWait(*model, fileUrl(other));

        gates.open(gate);
    }
    drainBackgroundWork();
    EXPECT_EQ(opens.count(), 0);
    EXPECT_EQ(names(model->folderFiles()), QStringList{"b.wav"});
}

// A Latin-1 name among UTF-8 ones: listed with its own bytes, opened, stepped to and from.
TEST_F(ModelFolderTest, FileWhoseNameIsNotUtf8IsListedOpenedAndSteppedThrough)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("latin1"));
    const QByteArray latin1 = QFile::encodeName(folder) + "/caf\xE9.wav";
    const QByteArray utf8 = QFile::encodeName(folder) + "/caf\xC3\xA9.wav";
    makeTone(folder, "a.wav", 1);
    makeTone(folder, "z.wav", 1);
    const QString source = makeTone(folder, "source.wav", 2);
    makeTone(folder, QString::fromUtf8("caf\u00E9.wav"), 1);
    ASSERT_EQ(::rename(QFile::encodeName(source).constData(), latin1.constData()), 0);

    openAndWait(*model, LocalFile::urlFromBytes(latin1));

    EXPECT_TRUE(model->error().isEmpty()) << model->error().toStdString();
    EXPECT_TRUE(model->isPlaying());
    EXPECT_NEAR(model->duration(), 2, 0.01);
    drainBackgroundWork();

    QList<QByteArray> listed;
    for (const QUrl& url : model->folderFiles())
        listed.append(LocalFile::bytes(url));
    ASSERT_EQ(listed.size(), 4);
    EXPECT_TRUE(listed.contains(latin1));
    EXPECT_TRUE(listed.contains(utf8));
    EXPECT_EQ(model->fileInfo().size(), 4);
    EXPECT_NEAR(model->fileInfo().value(standardizedPath(model->url())).length.value_or(0), 2,
                0.01);

    // From the first file to the last, every one opens.
    openAndWait(*model, model->folderFiles().constFirst());

    QList<QByteArray> visited{LocalFile::bytes(model->url())};
    for (int i = 1; i < 4; ++i) {
        stepAndWait(*model, 1);
        ASSERT_TRUE(model->error().isEmpty()) << model->error().toStdString();
        visited.append(LocalFile::bytes(model->url()));
    }
    EXPECT_EQ(visited, listed);
}

} // namespace
