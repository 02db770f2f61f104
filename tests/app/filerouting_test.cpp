/*
 * Exercises the ways a file reaches the player: URLs handed to the delegate before or after its
 * window exists, command line arguments, and the open action with its dialog. Each test starts
 * from reset settings and freshly written tones, and most read the result back from the delegate's
 * model, window or pending URL. A delegate built by hand shows the start in two steps: URLs that
 * come between applicationWillFinishLaunching and applicationDidFinishLaunching wait as the
 * pending URL. The last two tests check what quitting writes to the settings.
 */
#include "apptestsupport.h"
#include "openandwait.h"

#include "folderscan.h"
#include "localfile.h"

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The tones last 4 s, and the test of the saved position counts on that length.
class FileRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings outlive a single test, and some tests here write lastProgress, so the reset has
        // to come before anything is launched.
        AppTest::resetSettings();
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("routing"));
        m_a = AppTest::writeTone(folder, QStringLiteral("a.wav"), 4);
        m_b = AppTest::writeTone(folder, QStringLiteral("b.wav"), 4);
        m_c = AppTest::writeTone(folder, QStringLiteral("c.wav"), 4);
    }

    QUrl m_a, m_b, m_c;
};

TEST_F(FileRouting, LastOfSeveralFilesIsOpened)
{
    auto delegate = AppTest::launch();
    delegate->openUrls({m_a, m_b, m_c});
    // The open has to end before the model's URL and the window's title are compared.
    ASSERT_TRUE(openEnded(*delegate->model()));
    EXPECT_EQ(delegate->model()->url(), m_c);
    EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("c"));
}

TEST_F(FileRouting, EmptyListDoesNothing)
{
    auto delegate = AppTest::launch({m_a});
    delegate->openUrls({});
    EXPECT_EQ(delegate->model()->url(), m_a);
}

TEST_F(FileRouting, FileBeforeTheWindowExistsOpensRightAfterIt)
{
    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    delegate.openUrls({m_a});
    // The second call replaces what the first left pending: m_a is dropped, and of the new list
    // only the last file, m_c, is kept.
    delegate.openUrls({m_b, m_c});
    EXPECT_EQ(delegate.window(), nullptr);
    EXPECT_TRUE(delegate.model()->url().isEmpty());
    EXPECT_EQ(delegate.pendingURL(), m_c);

    // This step creates the window, opens the pending URL and clears it. The URL is compared with
    // no wait after it, so the model must already have it when the call returns.
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.window(), nullptr);
    EXPECT_EQ(delegate.model()->url(), m_c);
    EXPECT_FALSE(delegate.pendingURL().has_value());
    EXPECT_TRUE(delegate.window()->isVisible());
}

TEST_F(FileRouting, ArgumentsBecomeFileUrls)
{
    // A relative argument is resolved against the working directory, so the expected URL of
    // song.wav is built from it.
    const QString cwd = QDir::currentPath();
    const QList<QUrl> urls = AppDelegate::urlsFromArguments(
        {"song.wav", "/music/a b.flac", "file:///music/c%20d.mp3", "", "/music/./x/../caf\xE9.wav",
         "file:///music/caf%E9.wav"});
    // Six arguments give five URLs, because the empty one is dropped. The indexes after it shift
    // by one: urls[3] comes from the fifth argument, whose "./x/.." is also folded away.
    ASSERT_EQ(urls.size(), 5);
    EXPECT_EQ(urls[0], QUrl::fromLocalFile(cwd + QStringLiteral("/song.wav")));
    EXPECT_EQ(urls[1], QUrl::fromLocalFile(QStringLiteral("/music/a b.flac")));
    EXPECT_EQ(urls[2], QUrl::fromLocalFile(QStringLiteral("/music/c d.mp3")));
    // A Latin-1 name keeps its bytes, given as a path or as a URI.
    EXPECT_EQ(LocalFile::bytes(urls[3]), QByteArray("/music/caf\xE9.wav"));
    EXPECT_EQ(LocalFile::bytes(urls[4]), QByteArray("/music/caf\xE9.wav"));
}

TEST_F(FileRouting, OpenWithTheFolderListVisibleRevealsTheLoadedFile)
{
    auto delegate = AppTest::launch({m_b});
    QList<QUrl> revealed;
    // The recorder takes the place of the real revealer, so the test can see which file would have
    // been shown.
    delegate->setFileRevealer([&](const QUrl& file) { revealed.append(file); });
    delegate->model()->setShowFolder(true);
    // With the folder list on, openDocument reveals the loaded file. A dialog would run its own
    // loop here, with nothing set up to cancel it.
    delegate->openDocument();
    EXPECT_EQ(revealed, QList<QUrl>{m_b});
}

TEST_F(FileRouting, OpenFilterTakesAudioAndOggButNotMidi)
{
    const QString filter = AppDelegate::audioNameFilter();
    for (const char* pattern : {"*.wav", "*.mp3", "*.flac", "*.ogg", "*.oga"})
        EXPECT_TRUE(filter.contains(QLatin1String(pattern))) << pattern;
    EXPECT_FALSE(filter.contains(QLatin1String("*.mid "))) << qPrintable(filter);
    EXPECT_TRUE(filter.startsWith(QLatin1String("audio files (")));
}

TEST_F(FileRouting, OpenFilterListsTheCommonFormatsThePlayerPlays)
{
    const QString filter = AppDelegate::audioNameFilter();
    // Takes the text between the parentheses: from "audio files (*.wav *.mp3)" the first section
    // leaves "*.wav *.mp3)" and the second cuts at the closing one.
    const QString inside = filter.section(u'(', 1).section(u')', 0, 0);
    // Each pattern keeps its star. The last loop drops it with mid(1), so "*.wav" becomes the file
    // name "/x/take.wav".
    const QStringList patterns = inside.split(u' ', Qt::SkipEmptyParts);
    // Short enough to read in the dialog.
    EXPECT_LE(patterns.size(), 24) << qPrintable(filter);
    for (const char* extension :
         {"wav", "aif", "aiff", "aifc", "caf", "mp3", "m4a", "aac", "flac", "ogg", "oga", "opus"})
        EXPECT_TRUE(patterns.contains(QStringLiteral("*.") + QLatin1String(extension)))
            << extension;
    // Each one a kind of file the folder list shows too.
    for (const QString& pattern : patterns)
        EXPECT_TRUE(FolderScan::isAudio(QStringLiteral("/x/take") + pattern.mid(1)))
            << qPrintable(pattern);
}

TEST_F(FileRouting, OpenDialogStartsInTheLoadedFilesFolderElseMusicElseHome)
{
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The home folder is the answer only while there is no music folder, so the test makes sure of
    // that first and creates the folder afterwards.
    ASSERT_FALSE(QFileInfo::exists(music));
    EXPECT_EQ(AppDelegate::openDialogFolder(QUrl()), QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(music));
    EXPECT_EQ(AppDelegate::openDialogFolder(QUrl()), music);
    EXPECT_EQ(AppDelegate::openDialogFolder(m_a), QFileInfo(m_a.toLocalFile()).absolutePath());
    // A loaded file whose folder has gone since.
    const QString gone = TestEnvironment::makeFolder(QStringLiteral("gone"));
    // The file is written first and its folder removed after, so the URL is well formed but points
    // into a folder that no longer exists. The choice then falls to the music folder.
    const QUrl lost = AppTest::writeTone(gone, QStringLiteral("lost.wav"), 1);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    EXPECT_EQ(AppDelegate::openDialogFolder(lost), music);
    // Removed again because this test begins by requiring that the folder doesn't exist.
    QDir(music).removeRecursively();
}

TEST_F(FileRouting, OpenShowsTheDialogThereWithTheAudioAndAllFilesFilters)
{
    auto delegate = AppTest::launch({m_b});
    // With the folder list visible, openDocument would reveal the file and no dialog would appear.
    ASSERT_FALSE(delegate->model()->folderVisible());
    QString folder;
    QStringList filters;
    QString selected;
    // The dialog runs its own loop: look at it from there, then cancel it.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Until the dialog is up there is no modal widget to find, so the timer just tries again
        // 10 ms later.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        folder = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        selected = dialog->selectedNameFilter();
        // Rejecting the dialog ends its loop, which lets the openDocument call below return.
        dialog->reject();
    });
    poll.start();
    // Blocks until the dialog closes, so the timer has to be running already. A stopped timer
    // afterwards proves that the dialog was found.
    delegate->openDocument();
    EXPECT_FALSE(poll.isActive());
    EXPECT_EQ(folder, QFileInfo(m_b.toLocalFile()).absolutePath());
    EXPECT_EQ(filters,
              (QStringList{AppDelegate::audioNameFilter(), QStringLiteral("all files (*)")}));
    EXPECT_EQ(selected, AppDelegate::audioNameFilter());
    // Cancelled: the loaded file stays.
    EXPECT_EQ(delegate->model()->url(), m_b);
}

TEST_F(FileRouting, QuittingSavesThePosition)
{
    auto delegate = AppTest::launch({m_a});
    // Paused first, so that playback doesn't move the position between the seek and the save.
    delegate->model()->pause();
    delegate->model()->seek(1);
    delegate->applicationWillTerminate();
    // Second 1 of a 4 s file is a progress of 0.25.
    EXPECT_NEAR(Settings().doubleValue(QStringLiteral("lastProgress")), 0.25, 0.01);
}

TEST_F(FileRouting, SecondInstanceQuittingSavesNothing)
{
    Settings().setDouble(QStringLiteral("lastProgress"), 0.5);
    // This delegate is already running, which makes the one built next a second instance.
    auto first = AppTest::launch({m_a});
    AppDelegate second;
    second.applicationWillFinishLaunching();
    ASSERT_TRUE(second.isSecondInstance());
    EXPECT_EQ(second.menu(), nullptr);
    second.openUrls({m_b});
    // The URL stays pending, as applicationDidFinishLaunching is not called on this delegate.
    EXPECT_EQ(second.pendingURL(), m_b);
    second.applicationWillTerminate();
    // Still the value written at the top: the second instance has no position of its own to save
    // over it.
    EXPECT_DOUBLE_EQ(Settings().doubleValue(QStringLiteral("lastProgress")), 0.5);
}

} // namespace
