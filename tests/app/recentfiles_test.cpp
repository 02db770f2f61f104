/*
 * Notes opened files in a real bookmark list on disk and reads that list back with GLib's own
 * parser, so the checks see what another desktop program would see. Before each test the fixture
 * removes the list and turns remembering on; a test then seeds the file if it needs earlier
 * entries. URLs reach RecentFiles directly or, in the first test, through a PlayerModel that is
 * given the object. A test must call waitForWrites before it looks at the disk. The two tones and
 * the settings environment are made once and shared by the suite.
 */
#include "openandwait.h"
#include "recentfiles.h"

#include "backgroundwork.h"
#include "playermodel.h"

#include "signaltone.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>

#include <gio/gio.h>
#include <glib.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Two entries another application left in the list.
const QByteArray earlierList = R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///home/someone/notes.txt" added="2024-01-02T10:00:00Z"
            modified="2024-01-02T10:00:00Z" visited="2024-01-02T10:00:00Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="text/plain"/>
        <bookmark:applications>
          <bookmark:application name="gedit" exec="&apos;gedit %u&apos;"
                                modified="2024-01-02T10:00:00Z" count="3"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
  <bookmark href="file:///home/someone/take%201.flac" added="2024-02-03T11:00:00Z"
            modified="2024-02-03T11:00:00Z" visited="2024-02-03T11:00:00Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="audio/flac"/>
        <bookmark:applications>
          <bookmark:application name="Rhythmbox" exec="&apos;rhythmbox %u&apos;"
                                modified="2024-02-03T11:00:00Z" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
)";

// A unique_ptr does not call its deleter for null, so the null that readList returns on failure
// needs no check here.
struct BookmarkFileDeleter {
    void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};
using BookmarkFilePtr = std::unique_ptr<GBookmarkFile, BookmarkFileDeleter>;

// The list as another program reads it from disk; null when it cannot be read.
BookmarkFilePtr readList(const QString& path)
{
    // The pointer owns the object before the load is tried, so the early return on failure frees
    // it too.
    BookmarkFilePtr file(g_bookmark_file_new());
    if (!g_bookmark_file_load_from_file(file.get(), QFile::encodeName(path).constData(), nullptr))
        return nullptr;
    return file;
}

QString uriOf(const QString& path)
{
    // Bookmarks are looked up by the exact URI text, so the spelling must match the stored one:
    // "first take.wav" has to become "first%20take.wav".
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString mimeOf(GBookmarkFile* file, const QString& uri)
{
    char* type = g_bookmark_file_get_mime_type(file, uri.toUtf8().constData(), nullptr);
    // GLib hands over a string the caller frees, or null when the entry or its type is absent.
    // Null becomes an empty QString and g_free accepts it, so a missing type shows up as a failed
    // comparison, not a crash.
    const QString result = QString::fromUtf8(type);
    g_free(type);
    return result;
}

// The command line recorded for the application, as GLib expands it for the file.
QStringList commandOf(GBookmarkFile* file, const QString& uri, const QString& application,
                      guint* count = nullptr)
{
    char* exec = nullptr;
    if (!g_bookmark_file_get_application_info(file, uri.toUtf8().constData(),
                                              application.toUtf8().constData(), &exec, count,
                                              nullptr, nullptr))
        return {};
    QStringList command;
    gchar** argv = nullptr;
    // Splitting by shell rules keeps a quoted program path with spaces as one argument. argv is
    // set only on success, so it is freed inside the branch; a line that cannot be split leaves
    // the command empty.
    if (g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
        for (gchar** arg = argv; *arg; ++arg)
            command.append(QString::fromUtf8(*arg));
        g_strfreev(argv);
    }
    g_free(exec);
    return command;
}

class RecentFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A private copy of the desktop's privacy schema and an in-memory settings store, so
        // that the test can switch the setting without touching the machine's. GLib reads
        // these once, before the first settings object.
        const QString schemas = TestEnvironment::makeFolder(QStringLiteral("schemas"));
        TestEnvironment::writeFile(schemas +
                                       QStringLiteral("/org.gnome.desktop.privacy.gschema.xml"),
                                   R"(<schemalist>
  <schema id="org.gnome.desktop.privacy" path="/org/gnome/desktop/privacy/">
    <key name="remember-recent-files" type="b"><default>true</default></key>
  </schema>
</schemalist>
)");
        // GSettings reads the compiled form, not the XML, and g_settings_new aborts the process
        // when a schema is not found, so this has to succeed before any test runs.
        ASSERT_EQ(TestEnvironment::run(QStringLiteral("glib-compile-schemas"), {schemas}), 0);
        qputenv("GSETTINGS_SCHEMA_DIR", schemas.toUtf8());
        qputenv("GSETTINGS_BACKEND", "memory");

        folder = TestEnvironment::makeFolder(QStringLiteral("recent"));
        // The space in the first name makes the tests cover URI encoding. The order matters as
        // well: files[0] is "first take.wav" and files[1] is "second.wav".
        for (const QString& name :
             {QStringLiteral("first take.wav"), QStringLiteral("second.wav")}) {
            ToneSpec spec;
            spec.seconds = 0.5;
            const QString path = QDir(folder).filePath(name);
            ASSERT_TRUE(writeTone(path, spec));
            files.append(path);
        }
    }

    void SetUp() override
    {
        listPath = RecentFiles::defaultFilePath();
        QFile::remove(listPath);
        QDir().mkpath(QFileInfo(listPath).path());
        // The in-memory setting outlives a test, so one that stopped while remembering was off
        // would otherwise pass that on to the next.
        setRemember(true);
    }

    void TearDown() override
    {
        // The pool is drained first, so that whatever its jobs posted to this thread is already
        // queued when the events are processed and does not reach the next test.
        BackgroundWork::pool()->waitForDone();
        QCoreApplication::processEvents();
    }

    static void setRemember(bool remember)
    {
        // A short-lived settings object is enough: the value stays in the process-wide memory
        // store after the object is released, where other settings objects read it.
        GSettings* privacy = g_settings_new("org.gnome.desktop.privacy");
        g_settings_set_boolean(privacy, "remember-recent-files", remember);
        g_object_unref(privacy);
    }

    static inline QString folder;
    static inline QStringList files;
    QString listPath;
};

TEST_F(RecentFilesTest, TwoOpensAddBothFilesAndKeepEarlierEntries)
{
    ASSERT_TRUE(TestEnvironment::writeFile(listPath, earlierList));
    RecentFiles recent;
    PlayerModel model(nullptr, &recent);

    openAndWait(model, QUrl::fromLocalFile(files[0]));

    openAndWait(model, QUrl::fromLocalFile(files[1]));

    ASSERT_TRUE(model.error().isEmpty());
    recent.waitForWrites();

    const BookmarkFilePtr list = readList(listPath);
    ASSERT_TRUE(list);
    // Two seeded entries plus the two opened files.
    EXPECT_EQ(g_bookmark_file_get_size(list.get()), 4);
    for (const QString& path : files) {
        const QString uri = uriOf(path);
        ASSERT_TRUE(g_bookmark_file_has_item(list.get(), uri.toUtf8().constData()))
            << uri.toStdString();
        EXPECT_EQ(mimeOf(list.get(), uri), QStringLiteral("audio/x-wav"));
        // The URI must arrive as one argument, with its space still encoded as %20.
        EXPECT_EQ(commandOf(list.get(), uri, QStringLiteral("tolvane player")),
                  (QStringList{QCoreApplication::applicationFilePath(), uri}));
    }
    EXPECT_EQ(mimeOf(list.get(), QStringLiteral("file:///home/someone/notes.txt")),
              QStringLiteral("text/plain"));
    guint count = 0;
    EXPECT_EQ(commandOf(list.get(), QStringLiteral("file:///home/someone/notes.txt"),
                        QStringLiteral("gedit"), &count),
              (QStringList{"gedit", "file:///home/someone/notes.txt"}));
    // The seeded count of 3 must survive, which shows that another application's record was
    // carried over and not counted as a use.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(commandOf(list.get(), QStringLiteral("file:///home/someone/take%201.flac"),
                        QStringLiteral("Rhythmbox")),
              (QStringList{"rhythmbox", "file:///home/someone/take%201.flac"}));
}

TEST_F(RecentFilesTest, ExecLineStartsThisExecutable)
{
    const QString exec = RecentFiles::defaultExec();
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec.toUtf8().constData(), nullptr, &argv, nullptr));
    // Before expansion the line must split into exactly the program and the placeholder; an
    // unquoted program path containing a space would give more than two. The check also guards the
    // reads of argv below.
    ASSERT_EQ(g_strv_length(argv), 2u);
    EXPECT_EQ(QString::fromUtf8(argv[0]), QCoreApplication::applicationFilePath());
    EXPECT_STREQ(argv[1], "%u");
    g_strfreev(argv);
}

TEST_F(RecentFilesTest, OpeningAFileAgainKeepsOneEntryAndCountsTheUse)
{
    RecentFiles recent;
    recent.noteNewRecentDocumentURL(QUrl::fromLocalFile(files[0]));
    // The second note follows with no wait in between, so it must still build on the result of the
    // first: one entry with a count of 2, not two entries or a count of 1.
    recent.noteNewRecentDocumentURL(QUrl::fromLocalFile(files[0]));
    recent.waitForWrites();

    const BookmarkFilePtr list = readList(listPath);
    ASSERT_TRUE(list);
    EXPECT_EQ(g_bookmark_file_get_size(list.get()), 1);
    guint count = 0;
    commandOf(list.get(), uriOf(files[0]), QStringLiteral("tolvane player"), &count);
    EXPECT_EQ(count, 2u);
}

TEST_F(RecentFilesTest, TheFileIsReplacedNotRewrittenInPlace)
{
    ASSERT_TRUE(TestEnvironment::writeFile(listPath, earlierList));
    // A reader holding the old file keeps seeing it whole while the new one is written.
    QFile reader(listPath);
    // An open handle stays with the old file when another is renamed over its path, whereas a
    // rewrite in place would change what this reader gets. It must therefore be opened before the
    // note and read after the write.
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    RecentFiles recent;
    recent.noteNewRecentDocumentURL(QUrl::fromLocalFile(files[0]));
    recent.waitForWrites();

    EXPECT_EQ(reader.readAll(), earlierList);
    const BookmarkFilePtr list = readList(listPath);
    ASSERT_TRUE(list);
    EXPECT_EQ(g_bookmark_file_get_size(list.get()), 3);
    // The pattern needs a further dot and suffix after the list's name, so the list itself does
    // not match.
    EXPECT_TRUE(QDir(QFileInfo(listPath).path())
                    .entryList({QStringLiteral("recently-used.xbel.*")}, QDir::Files)
                    .isEmpty())
        << "no temporary file is left behind";
}

TEST_F(RecentFilesTest, NothingIsWrittenWhileTheDesktopRemembersNoFiles)
{
    ASSERT_TRUE(TestEnvironment::writeFile(listPath, earlierList));
    RecentFiles recent;
    // The setting changes after the object was built, so a value read once in the constructor
    // would not pass here.
    setRemember(false);
    EXPECT_FALSE(recent.rememberingAllowed());

    recent.noteNewRecentDocumentURL(QUrl::fromLocalFile(files[0]));
    recent.waitForWrites();

    QFile file(listPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing bytes, not entries, also catches a rewrite that keeps the same bookmarks.
    EXPECT_EQ(file.readAll(), earlierList);

    setRemember(true);
    recent.noteNewRecentDocumentURL(QUrl::fromLocalFile(files[0]));
    recent.waitForWrites();
    const BookmarkFilePtr list = readList(listPath);
    ASSERT_TRUE(list);
    // The same object takes up writing again once the setting is back: two seeded entries plus
    // one.
    EXPECT_EQ(g_bookmark_file_get_size(list.get()), 3);
}

TEST_F(RecentFilesTest, AListThatCannotBeReadIsLeftAlone)
{
    // Half of the text ends before the closing xbel tag, so it does not parse. Starting a new list
    // over it would lose the entries it still holds.
    const QByteArray damaged = earlierList.left(earlierList.size() / 2);
    ASSERT_TRUE(TestEnvironment::writeFile(listPath, damaged));
    RecentFiles recent;

    recent.noteNewRecentDocumentURL(QUrl::fromLocalFile(files[0]));
    recent.waitForWrites();

    QFile file(listPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged);
}

TEST_F(RecentFilesTest, AMissingOrEmptyListIsStartedAfresh)
{
    // The first pass has neither list nor folder, so the writer must create both; the second has
    // the folder and a list of zero bytes, which must count as empty, not as damaged.
    for (const bool empty : {false, true}) {
        QFile::remove(listPath);
        // This deletes everything in the list's folder, not just the list, so the default path has
        // to lie in the test's own environment.
        QDir(QFileInfo(listPath).path()).removeRecursively();
        if (empty) {
            QDir().mkpath(QFileInfo(listPath).path());
            ASSERT_TRUE(TestEnvironment::writeFile(listPath, {}));
        }
        RecentFiles recent;
        recent.noteNewRecentDocumentURL(QUrl::fromLocalFile(files[1]));
        recent.waitForWrites();

        const BookmarkFilePtr list = readList(listPath);
        ASSERT_TRUE(list) << empty;
        EXPECT_EQ(g_bookmark_file_get_size(list.get()), 1);
        EXPECT_TRUE(g_bookmark_file_has_item(list.get(), uriOf(files[1]).toUtf8().constData()));
    }
}

TEST_F(RecentFilesTest, OnlyLocalFilesAreNoted)
{
    RecentFiles recent;
    recent.noteNewRecentDocumentURL(QUrl(QStringLiteral("https://example.com/a.mp3")));
    recent.noteNewRecentDocumentURL(QUrl());
    recent.waitForWrites();
    // SetUp removed the list, so its mere existence would mean that the web address or the empty
    // URL had been written.
    EXPECT_FALSE(QFileInfo::exists(listPath));
}

TEST_F(RecentFilesTest, CoreAudioFilesAreNotedAsAudio)
{
    const QString caf = QDir(folder).filePath(QStringLiteral("decoded.caf"));
    // The signature "caff" and 60 zero bytes make 64 bytes with no playable sound. That is enough
    // because the URL is noted directly and no player opens the file.
    ASSERT_TRUE(TestEnvironment::writeFile(caf, QByteArray("caff") + QByteArray(60, '\0')));
    RecentFiles recent;
    recent.noteNewRecentDocumentURL(QUrl::fromLocalFile(caf));
    recent.waitForWrites();

    const BookmarkFilePtr list = readList(listPath);
    ASSERT_TRUE(list);
    EXPECT_EQ(mimeOf(list.get(), uriOf(caf)), QStringLiteral("audio/x-caf"));
}

} // namespace
