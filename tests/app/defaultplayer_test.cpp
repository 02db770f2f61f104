/*
 * Runs the commands that make the player the desktop's default for its audio types and give them
 * back, against the real GIO and a mimeapps.list on disk. A test installs desktop entries, waits
 * until GIO sees them, runs a command directly, through the menu or popup, or in the background,
 * and then asks GIO who handles each type. The settings carry the earlier handlers from the first
 * command to the revert. The fixture clears the list and that record between tests, but desktop
 * entries stay, so a test has to register or remove the ones it depends on.
 */
#include "apptestsupport.h"

#include "defaultplayer.h"
#include "defaultplayerstatus.h"
#include "glibptr.h"
#include "infoview.h"
#include "mimeappslist.h"
#include "titlebarcontrols.h"

#include "settings.h"
#include "settingskeys.h"

#include "eventwait.h"

#include <QSemaphore>
#include <QThread>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QVariantMap>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString ownID = DefaultPlayerStatus::desktopFileID;
// A desktop file ID is also the file's name in the applications folder, so this serves for writing
// the entry and for asking GIO about it.
const QString previousID = QStringLiteral("previous-player.desktop");

// GIO looks in the same folder for the user's own desktop entries, so a file written here becomes
// an installed application.
QString applicationsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications");
}

QString mimeappsList()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/mimeapps.list");
}

// GIO gives null when it can't load an entry with this ID, which includes an entry whose Exec
// program isn't found.
bool installed(const QString& id)
{
    return GObjectPtr<GDesktopAppInfo>(g_desktop_app_info_new(id.toUtf8().constData())) != nullptr;
}

// Empty when nothing handles the type. Without a default in mimeapps.list, GIO falls back to an
// application that lists the type, so an ID here doesn't prove that a default was set. FALSE also
// admits applications that take only file paths.
QString defaultFor(const QString& type)
{
    const GObjectPtr<GAppInfo> app(
        g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE));
    return app ? QString::fromUtf8(g_app_info_get_id(app.get())) : QString();
}

// Rebuilds mimeinfo.cache in the folder, the index that tells GIO which applications list a type.
void updateDesktopDatabase()
{
    TestEnvironment::run(QStringLiteral("update-desktop-database"), {applicationsFolder()});
}

// The player registered as scripts/run does it; GIO notices through its folder monitor.
void registerPlayer()
{
    QByteArray output;
    ASSERT_EQ(TestEnvironment::run(QStringLiteral(TOLVANE_SOURCE_DIR "/packaging/install-for-user"),
                                   {QStringLiteral(TOLVANE_PLAYER_EXECUTABLE)}, &output),
              0)
        << output.toStdString();
    // The script can end before GIO has noticed the new entry, so the ID is polled. A failed
    // ASSERT leaves this function only; the calling test goes on.
    ASSERT_TRUE(waitFor([] { return installed(ownID); }));
}

// The file goes first, so that the rebuilt index no longer names it. An entry that was never there
// is no failure: the wait then ends at once.
void unregister(const QString& id)
{
    QFile::remove(applicationsFolder() + u'/' + id);
    updateDesktopDatabase();
    ASSERT_TRUE(waitFor([&] { return !installed(id); }));
}

// The list of types can repeat a name, as it does for audio/mp4; here each name stands once, at
// its first place.
QStringList typeNames()
{
    QStringList names;
    for (const DefaultPlayer::AudioType& type : DefaultPlayer::defaultTypes())
        names.append(type.name);
    names.removeDuplicates();
    return names;
}

// Another audio player, the desktop's default for every type before this one.
void installPreviousPlayer()
{
    QDir().mkpath(applicationsFolder());
    // The MimeType line names the types with a ";" after each. Exec has to name a program that
    // exists, or GIO would not load the entry and the wait below would fail.
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=previous player\n"
                             "Exec=true %F\nMimeType=" +
                             typeNames().join(u';').toUtf8() + ";\n";
    ASSERT_TRUE(TestEnvironment::writeFile(applicationsFolder() + u'/' + previousID, entry));
    updateDesktopDatabase();
    ASSERT_TRUE(waitFor([] { return installed(previousID); }));
    const GObjectPtr<GDesktopAppInfo> previous(
        g_desktop_app_info_new(previousID.toUtf8().constData()));
    // Listing a type doesn't make an application its default. This writes each default to
    // mimeapps.list, so the list exists once the function is done.
    for (const QString& type : typeNames())
        ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(previous.get()),
                                                       type.toUtf8().constData(), nullptr));
}

// Waits for the command the menu item or the button started in the background.
// The command starts once the event that chose it is done: it is let start, then waited for.
bool commandEnds()
{
    // Without this turn of the event loop, commandRunning() could still be false because the
    // command hasn't begun, and the wait would end too early.
    runPostedEvents();
    DefaultPlayerStatus& status = DefaultPlayerStatus::shared();
    return waitFor([&] { return !status.commandRunning(); }, 60000);
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Another user's defaults, which no command of the player may lose.
const QByteArray othersDefaults = "[Default Applications]\ntext/html=browser.desktop\n"
                                  "x-scheme-handler/http=browser.desktop\n"
                                  "image/png=viewer.desktop\n";

// Starts each test without a mimeapps.list and without recorded handlers. The list's path may hold
// a file, a link or a folder, depending on the test, and no single call removes them all:
// QFile::remove takes files and links, removeRecursively takes folders.
class DefaultPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(mimeappsList());
        QDir(mimeappsList()).removeRecursively();
        m_settings.remove(SettingsKeys::previousAudioHandlerIDs);
    }
    // The backup has to go as well. Commands leave an existing one alone, so it would pass for the
    // first version of the next test's list.
    void TearDown() override
    {
        QDir(mimeappsList()).removeRecursively();
        QFile::remove(mimeappsList());
        QFile::remove(MimeappsList::backupPath(mimeappsList()));
    }

    // The labels of every type, sorted, each once: what a warning names when all fail.
    static QString allLabels()
    {
        QStringList labels;
        for (const DefaultPlayer::AudioType& type : DefaultPlayer::defaultTypes())
            labels.append(type.label);
        labels.removeDuplicates();
        // Sorted by character, FLAC comes right before M4A, which one test looks for in the
        // warning's text.
        std::sort(labels.begin(), labels.end());
        return labels.join(QStringLiteral(", "));
    }

    // What a command records here can be read or altered by the test before the next command runs.
    Settings m_settings;
};

TEST_F(DefaultPlayerTest, TypesAreTheCanonicalNamesOfTheCandidatesWithTheirExtensions)
{
    const QList<DefaultPlayer::AudioType>& types = DefaultPlayer::defaultTypes();
    for (const char* name :
         {"audio/x-wav", "audio/x-aiff", "audio/x-aifc", "audio/mpeg", "audio/mp4", "audio/aac",
          "audio/flac", "audio/x-vorbis+ogg", "audio/ogg"})
        EXPECT_TRUE(typeNames().contains(QString::fromLatin1(name))) << name;
    // Aliases name their canonical type: M4A is MPEG-4 audio.
    EXPECT_FALSE(typeNames().contains(QStringLiteral("audio/x-m4a")));
    // The same pair stands twice in the list, so its size is larger than the number of distinct
    // types.
    EXPECT_EQ(
        std::count(types.begin(), types.end(),
                   DefaultPlayer::AudioType{QStringLiteral("audio/mp4"), QStringLiteral("M4A")}),
        2);
    for (const char* label : {"WAV", "AIFF", "AIFC", "MP3", "FLAC", "AAC", "OGG", "OGA"})
        EXPECT_TRUE(allLabels().split(QStringLiteral(", ")).contains(QString::fromLatin1(label)))
            << label;
}

TEST_F(DefaultPlayerTest, MakeThenRevertGivesEveryTypeBackToItsPreviousPlayer)
{
    registerPlayer();
    installPreviousPlayer();
    // The status object is shared by the tests and the handlers were changed outside it, so it is
    // told to look again.
    DefaultPlayerStatus::shared().refresh();
    EXPECT_FALSE(DefaultPlayerStatus::shared().isDefault());

    DefaultPlayer defaults(m_settings);
    // The result is an optional warning: empty means that every type was set.
    EXPECT_FALSE(defaults.makeDefault());
    for (const QString& type : typeNames())
        EXPECT_EQ(defaultFor(type), ownID) << type.toStdString();
    // No refresh() comes before this, so makeDefault() has to bring the shared status up to date
    // itself.
    EXPECT_TRUE(DefaultPlayerStatus::shared().isDefault());
    const QVariantMap recorded = m_settings.value(SettingsKeys::previousAudioHandlerIDs).toMap();
    // A QVariantMap gives its keys in sorted order, so the expected names are sorted before the
    // two are compared.
    EXPECT_EQ(recorded.keys(), [] {
        QStringList names = typeNames();
        names.sort();
        return names;
    }());
    for (const QVariant& id : recorded)
        EXPECT_EQ(id.toString(), previousID);

    // Again: the player is never recorded as its own predecessor.
    EXPECT_FALSE(defaults.makeDefault());
    EXPECT_EQ(m_settings.value(SettingsKeys::previousAudioHandlerIDs).toMap(), recorded);
    // The record survives on disk, type names with their "/" intact.
    m_settings.flush();
    // A second Settings object has to find the record in the file, which is why flush() comes
    // first.
    EXPECT_EQ(Settings().value(SettingsKeys::previousAudioHandlerIDs).toMap(), recorded);

    EXPECT_FALSE(defaults.revertDefaults());
    for (const QString& type : typeNames())
        EXPECT_EQ(defaultFor(type), previousID) << type.toStdString();
    EXPECT_FALSE(DefaultPlayerStatus::shared().isDefault());
}

TEST_F(DefaultPlayerTest, RevertWithoutARecordOrWithItsPlayerGoneTakesThisPlayerAway)
{
    registerPlayer();
    installPreviousPlayer();
    DefaultPlayer defaults(m_settings);
    ASSERT_FALSE(defaults.makeDefault());
    // WAVE's player has been uninstalled since; FLAC has no record at all.
    QVariantMap recorded = m_settings.value(SettingsKeys::previousAudioHandlerIDs).toMap();
    recorded.insert(QStringLiteral("audio/x-wav"), QStringLiteral("gone-player.desktop"));
    recorded.remove(QStringLiteral("audio/flac"));
    m_settings.setValue(SettingsKeys::previousAudioHandlerIDs, recorded);

    EXPECT_FALSE(defaults.revertDefaults());
    // audio/mpeg still has a usable record and goes back as usual: the two altered entries don't
    // spoil the others.
    EXPECT_EQ(defaultFor(QStringLiteral("audio/mpeg")), previousID);
    for (const char* type : {"audio/x-wav", "audio/flac"}) {
        // Without a usable record the type only loses this player. GIO then falls back to an
        // application that lists the type, and the previous player's entry still does, so the
        // answer is another ID and not an empty one.
        EXPECT_NE(defaultFor(QString::fromLatin1(type)), ownID) << type;
        EXPECT_FALSE(defaultFor(QString::fromLatin1(type)).isEmpty()) << type;
    }
}

TEST_F(DefaultPlayerTest, ARecordOfTheWrongShapeCountsAsNoneAndIsReplaced)
{
    registerPlayer();
    installPreviousPlayer();
    DefaultPlayer defaults(m_settings);
    // One value is no map at all; the other is a map with a number for an ID. A plain toString()
    // would accept the latter as the ID "42".
    for (const QVariant& bad :
         {QVariant(QStringLiteral("not a map")),
          QVariant(QVariantMap{{QStringLiteral("audio/x-wav"), QVariant(42)}})}) {
        m_settings.setValue(SettingsKeys::previousAudioHandlerIDs, bad);
        EXPECT_TRUE(defaults.recordedHandlers().isEmpty());
    }
    // The map with 42 is still stored at this point, so makeDefault() has to write the real
    // handler over it.
    ASSERT_FALSE(defaults.makeDefault());
    EXPECT_EQ(defaults.recordedHandlers().value(QStringLiteral("audio/x-wav")), previousID);
}

TEST_F(DefaultPlayerTest, AnUnregisteredPlayerFailsEveryTypeAndSaysSo)
{
    unregister(ownID);
    // GIO has no entry to set as the handler, so each type fails and the warning lists every
    // label.
    const std::optional<DefaultPlayer::Warning> warning = DefaultPlayer(m_settings).makeDefault();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->message, QStringLiteral("some formats couldn't be set"));
    EXPECT_EQ(warning->details, QStringLiteral("not set: ") + allLabels() +
                                    QStringLiteral("\n\nmake sure the app is installed and try "
                                                   "again."));
    // The expected text above comes from allLabels() itself; these fixed words check the order and
    // the separator independently.
    EXPECT_TRUE(warning->details.contains(QStringLiteral("FLAC, M4A")));
    EXPECT_FALSE(DefaultPlayerStatus::shared().isDefault());
}

TEST_F(DefaultPlayerTest, AConfigFolderThatCannotTakeTheDefaultsNamesTheFailedTypes)
{
    registerPlayer();
    // Where mimeapps.list should go stands a folder: no write can replace it, not even root's.
    ASSERT_TRUE(QDir().mkpath(mimeappsList()));
    const std::optional<DefaultPlayer::Warning> warning = DefaultPlayer(m_settings).makeDefault();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->details, QStringLiteral("not set: ") + allLabels() +
                                    QStringLiteral("\n\nmake sure the app is installed and try "
                                                   "again."));

    QDir(mimeappsList()).removeRecursively();
    const std::optional<DefaultPlayer::Warning> revert = DefaultPlayer(m_settings).revertDefaults();
    // The message is evaluated only when the expectation fails, and then revert does hold a
    // warning.
    EXPECT_FALSE(revert) << revert->details.toStdString();
}

TEST_F(DefaultPlayerTest, MenuItemAndInfoButtonReadWhatTheCommandWillDo)
{
    registerPlayer();
    installPreviousPlayer();
    AppTest::resetSettings();
    auto delegate = AppTest::launch();
    QList<QString> warnings;
    delegate->setWarningPresenter(
        [&](const DefaultPlayer::Warning& warning) { warnings.append(warning.details); });
    QAction* item = delegate->defaultPlayerAction();
    QPushButton* button = delegate->controls()->infoView()->defaultPlayerButton();

    // The item's text is brought up to date when the menu is about to show, so the signal is sent
    // by hand before the text is read.
    Q_EMIT delegate->menu()->aboutToShow();
    EXPECT_EQ(item->text(), QStringLiteral("make default audio player"));
    // The command runs once the choice's event is done (it may show its warning, modal).
    item->trigger();
    // One type set doesn't mean that the command is over, so its end is awaited separately before
    // the texts are checked.
    EXPECT_TRUE(waitFor([&] { return defaultFor(QStringLiteral("audio/x-wav")) == ownID; }));
    ASSERT_TRUE(commandEnds());
    Q_EMIT delegate->menu()->aboutToShow();
    EXPECT_EQ(item->text(), QStringLiteral("revert default audio player"));
    EXPECT_EQ(button->text(), QStringLiteral("revert default audio player"));

    // Changed behind the player's back: the next showing reads the desktop again.
    const GObjectPtr<GDesktopAppInfo> previous(
        g_desktop_app_info_new(previousID.toUtf8().constData()));
    // One type in other hands is enough: the player counts as the default only while it handles
    // them all, so the item offers to make it the default again.
    g_app_info_set_as_default_for_type(G_APP_INFO(previous.get()), "audio/mpeg", nullptr);
    Q_EMIT delegate->menu()->aboutToShow();
    EXPECT_EQ(item->text(), QStringLiteral("make default audio player"));
    delegate->controls()->showInfo();
    EXPECT_EQ(button->text(), QStringLiteral("make default audio player"));

    // The popup's button runs the same command.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(commandEnds());
    EXPECT_EQ(defaultFor(QStringLiteral("audio/mpeg")), ownID);
    EXPECT_EQ(button->text(), QStringLiteral("revert default audio player"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(commandEnds());
    // At the second take-over audio/x-wav already belonged to the player, so this ID can only come
    // from the record made the first time, which the second command had to keep.
    EXPECT_EQ(defaultFor(QStringLiteral("audio/x-wav")), previousID);
    EXPECT_EQ(button->text(), QStringLiteral("make default audio player"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'|').toStdString();
}

// One line GLib cannot parse: GIO would write the file back with the player's entries alone.
// The command changes nothing, byte for byte, and says why in its warning.
TEST_F(DefaultPlayerTest, AListTheDesktopCannotParseIsLeftAsItIsAndTheUserIsTold)
{
    registerPlayer();
    installPreviousPlayer();
    // The last line has neither brackets nor "=", so GLib's key file parser refuses the whole
    // file, valid defaults included.
    const QByteArray contents = othersDefaults + "this line is no key, group or comment\n";
    ASSERT_TRUE(TestEnvironment::writeFile(mimeappsList(), contents));
    AppTest::resetSettings();
    auto delegate = AppTest::launch();
    QList<DefaultPlayer::Warning> warnings;
    delegate->setWarningPresenter(
        [&](const DefaultPlayer::Warning& warning) { warnings.append(warning); });

    delegate->defaultPlayerAction()->trigger();
    ASSERT_TRUE(commandEnds());
    EXPECT_EQ(contentsOf(mimeappsList()), contents);
    // One warning stands for the whole command, not one for each type.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].message, QStringLiteral("some formats couldn't be set"));
    EXPECT_TRUE(warnings[0].details.startsWith(QStringLiteral("not set: ") + allLabels()));
    EXPECT_TRUE(warnings[0].details.contains(QStringLiteral("can't read")));
    EXPECT_TRUE(warnings[0].details.contains(mimeappsList()));
    EXPECT_FALSE(QFileInfo::exists(MimeappsList::backupPath(mimeappsList())));

    // The revert meets the same unreadable list and must leave it alone too, with its own message.
    const std::optional<DefaultPlayer::Warning> revert = DefaultPlayer(m_settings).revertDefaults();
    ASSERT_TRUE(revert);
    EXPECT_EQ(revert->message, QStringLiteral("some formats couldn't be restored"));
    EXPECT_EQ(contentsOf(mimeappsList()), contents);
}

// A mimeapps.list kept elsewhere and linked into the config folder stays a link; its target
// takes the changes and keeps the other defaults. The file as it was before the first change is
// kept once, beside the link: later commands leave that copy alone.
TEST_F(DefaultPlayerTest, ALinkedListStaysALinkAndTheFirstVersionIsKept)
{
    registerPlayer();
    installPreviousPlayer();
    const QString target =
        QDir(TestEnvironment::makeFolder(QStringLiteral("dotfiles"))).filePath("mimeapps.list");
    // The joined text may have [Default Applications] twice; GLib's parser merges groups of the
    // same name, so both sets of defaults count.
    ASSERT_TRUE(TestEnvironment::writeFile(target, contentsOf(mimeappsList()) + othersDefaults));
    const QByteArray before = contentsOf(target);
    // The list was read above before it is removed here, and it has to be gone before the next
    // line, as QFile::link doesn't replace an existing file.
    QFile::remove(mimeappsList());
    ASSERT_TRUE(QFile::link(target, mimeappsList()));

    DefaultPlayer defaults(m_settings);
    // The second round starts from a list that commands have already rewritten. The backup is
    // still compared with the bytes read before the first of them.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(defaults.makeDefault());
        EXPECT_TRUE(QFileInfo(mimeappsList()).isSymLink());
        EXPECT_EQ(QFileInfo(mimeappsList()).symLinkTarget(), target);
        for (const QString& type : typeNames())
            EXPECT_EQ(defaultFor(type), ownID) << type.toStdString();
        const QByteArray changed = contentsOf(target);
        // Reading the target, not the link, shows that the change arrived there. Only the start of
        // the entry is compared, so a ";" after the ID makes no difference.
        EXPECT_TRUE(changed.contains("audio/x-wav=" + ownID.toUtf8()));
        for (const char* kept :
             {"text/html=browser.desktop", "x-scheme-handler/http=browser.desktop",
              "image/png=viewer.desktop"})
            EXPECT_TRUE(changed.contains(kept)) << kept;

        ASSERT_FALSE(defaults.revertDefaults());
        EXPECT_TRUE(QFileInfo(mimeappsList()).isSymLink());
        EXPECT_EQ(defaultFor(QStringLiteral("audio/x-wav")), previousID);
        EXPECT_TRUE(contentsOf(target).contains("text/html=browser.desktop"));
        EXPECT_EQ(contentsOf(MimeappsList::backupPath(mimeappsList())), before);
    }
}

// A list of megabytes takes GIO a parse and a write of all of it for each type: the command runs
// beside the GUI thread, whose event loop goes on turning (the command waits, after each type,
// until the GUI thread has run an event it posts).
TEST_F(DefaultPlayerTest, ALargeListIsWrittenWhileTheGuiThreadGoesOn)
{
    registerPlayer();
    installPreviousPlayer();
    QByteArray contents = contentsOf(mimeappsList()) + othersDefaults + "[Added Associations]\n";
    // A line has about 50 bytes, so 4 MiB takes over 80,000 of them, and type-1000, looked for at
    // the end, is among them.
    for (int i = 0; contents.size() < 4 * 1024 * 1024; ++i)
        contents += "x-test/type-" + QByteArray::number(i) + "=viewer.desktop;browser.desktop;\n";
    ASSERT_TRUE(TestEnvironment::writeFile(mimeappsList(), contents));

    QObject guiSide;
    int setTypes = 0;
    int turned = 0;
    bool onGuiThread = false;
    // Runs on the command's thread after each type: it posts an event to the GUI thread and waits
    // until that has run. Called on the GUI thread it would block the very loop it waits for, so
    // there it only notes the fact and returns. It captures locals by reference, so the test must
    // not leave before the command has ended.
    const auto afterEachType = [&] {
        if (QThread::currentThread() == guiSide.thread()) {
            onGuiThread = true;
            return;
        }
        ++setTypes;
        QSemaphore answered;
        QMetaObject::invokeMethod(
            &guiSide,
            [&] {
                ++turned;
                answered.release();
            },
            Qt::QueuedConnection);
        answered.tryAcquire(1, 60000);
    };
    // Starts out holding a warning, so the check below passes only if the callback ran and
    // replaced it with an empty result.
    std::optional<DefaultPlayer::Warning> warning{DefaultPlayer::Warning{}};
    // The command is given the path of the settings file, not m_settings, so that object isn't
    // shared between the two threads.
    ASSERT_TRUE(DefaultPlayer::toggleInBackground(
        m_settings.filePath(),
        [&](const std::optional<DefaultPlayer::Warning>& result) { warning = result; },
        afterEachType));
    ASSERT_TRUE(commandEnds());
    EXPECT_FALSE(warning) << warning->details.toStdString();
    EXPECT_FALSE(onGuiThread);
    // The size includes repeated pairs, so audio/mp4 with M4A is set, and answered by the GUI
    // thread, once for each time it is listed.
    EXPECT_EQ(setTypes, DefaultPlayer::defaultTypes().size());
    EXPECT_EQ(turned, setTypes);
    EXPECT_TRUE(DefaultPlayerStatus::shared().isDefault());
    EXPECT_TRUE(contentsOf(mimeappsList()).contains("x-test/type-1000=viewer.desktop"));
}

} // namespace
