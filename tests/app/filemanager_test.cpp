/*
 * Tests how FileManager reveals a file: it asks the desktop's file manager over D-Bus first and
 * opens the containing folder when that call finds nobody or fails. FakeFileManager plays the
 * desktop's part on a second bus connection, so a request travels over the real session bus and is
 * recorded on arrival. The fixture swaps the folder opener for one that fills a list. A test waits
 * for the revealed signal before it looks at either record, because the answer comes back later.
 */
#include "filemanager.h"

#include "bustestsupport.h"
#include "testenvironment.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDir>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString fileManagerName = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

// A file manager on the bus, on a connection of its own, that records what it is asked to
// show, or answers with an error.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    explicit FakeFileManager(bool fails)
        : m_fails(fails), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                              QStringLiteral("filemanager")))
    {
        // The object goes up before the name, so a caller that finds the name also finds something
        // to call. registerService gives false when another process holds the name, and the tests
        // assert on that result.
        m_bus.registerObject(fileManagerPath, this, QDBusConnection::ExportAllSlots);
        registered = m_bus.registerService(fileManagerName);
    }
    ~FakeFileManager() override
    {
        m_bus.unregisterService(fileManagerName);
        m_bus.unregisterObject(fileManagerPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("filemanager"));
    }

    bool registered = false;
    QList<QStringList> shown;
    QStringList startupIds;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        // Recorded before the error is sent, so a refused request still counts as one that
        // arrived.
        shown.append(uris);
        startupIds.append(startupId);
        // The error takes the place of the empty reply that returning from the slot would send.
        if (m_fails)
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show that"));
    }

private:
    bool m_fails;
    QDBusConnection m_bus;
};

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = TestEnvironment::makeFolder(QStringLiteral("reveal me"));
        // The space and the # need escaping in a URI: the name must arrive as take%20%231.wav,
        // since a bare # would start a fragment.
        file = QDir(folder).filePath(QStringLiteral("take #1.wav"));
        ASSERT_TRUE(TestEnvironment::writeFile(file, "RIFF"));
        fileManager.setFolderOpener([this](const QUrl& opened) { folders.append(opened); });
    }

    QString folder;
    QString file;
    FileManager fileManager;
    QList<QUrl> folders;
};

TEST_F(FileManagerTest, AFileManagerOnTheBusShowsTheFile)
{
    FakeFileManager desktop(false);
    ASSERT_TRUE(desktop.registered);
    QSignalSpy revealed(&fileManager, &FileManager::revealed);

    fileManager.reveal(QUrl::fromLocalFile(file));

    ASSERT_TRUE(waitFor([&] { return revealed.size() == 1; }));
    EXPECT_EQ(desktop.shown,
              QList<QStringList>{{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)}});
    // The signal's second argument is true when the file manager showed the file and false when
    // the folder was opened.
    EXPECT_TRUE(revealed[0][1].toBool());
    EXPECT_TRUE(folders.isEmpty());
}

TEST_F(FileManagerTest, WithoutAFileManagerTheFolderOpens)
{
    // No FakeFileManager lives here, so the test depends on a session bus where nobody owns the
    // name.
    QSignalSpy revealed(&fileManager, &FileManager::revealed);

    fileManager.reveal(QUrl::fromLocalFile(file));

    ASSERT_TRUE(waitFor([&] { return revealed.size() == 1; }));
    EXPECT_FALSE(revealed[0][1].toBool());
    EXPECT_EQ(folders, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

TEST_F(FileManagerTest, AFileManagerThatFailsFallsBackToTheFolder)
{
    FakeFileManager desktop(true);
    ASSERT_TRUE(desktop.registered);
    QSignalSpy revealed(&fileManager, &FileManager::revealed);

    fileManager.reveal(QUrl::fromLocalFile(file));

    ASSERT_TRUE(waitFor([&] { return revealed.size() == 1; }));
    EXPECT_EQ(desktop.shown.size(), 1);
    EXPECT_FALSE(revealed[0][1].toBool());
    EXPECT_EQ(folders, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

TEST_F(FileManagerTest, OnlyLocalFilesAreRevealed)
{
    FakeFileManager desktop(false);
    QSignalSpy revealed(&fileManager, &FileManager::revealed);

    // The web address and the empty URL go first. Once the local file's signal is in, one raised
    // straight away for either of them would have been counted too.
    fileManager.reveal(QUrl(QStringLiteral("https://example.com/a.wav")));
    fileManager.reveal(QUrl());
    fileManager.reveal(QUrl::fromLocalFile(file));

    ASSERT_TRUE(waitFor([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed[0][0].toUrl(), QUrl::fromLocalFile(file));
    EXPECT_EQ(desktop.shown.size(), 1);
    EXPECT_TRUE(folders.isEmpty());
}

} // namespace

#include "filemanager_test.moc"
