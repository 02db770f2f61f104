#include "apptestsupport.h"

#include "defaultplayer.h"
#include "defaultplayerstatus.h"
#include "glibptr.h"
#include "infoview.h"
#include "titlebarcontrols.h"

#include "settings.h"
#include "settingskeys.h"

#include "eventwait.h"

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
const QString previousID = QStringLiteral("previous-player.desktop");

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

bool installed(const QString& id)
{
    return GObjectPtr<GDesktopAppInfo>(g_desktop_app_info_new(id.toUtf8().constData())) != nullptr;
}

QString defaultFor(const QString& type)
{
    const GObjectPtr<GAppInfo> app(
        g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE));
    return app ? QString::fromUtf8(g_app_info_get_id(app.get())) : QString();
}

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
    ASSERT_TRUE(waitFor([] { return installed(ownID); }));
}

void unregister(const QString& id)
{
    QFile::remove(applicationsFolder() + u'/' + id);
    updateDesktopDatabase();
    ASSERT_TRUE(waitFor([&] { return !installed(id); }));
}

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
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=previous player\n"
                             "Exec=true %F\nMimeType=" +
                             typeNames().join(u';').toUtf8() + ";\n";
    ASSERT_TRUE(TestEnvironment::writeFile(applicationsFolder() + u'/' + previousID, entry));
    updateDesktopDatabase();
    ASSERT_TRUE(waitFor([] { return installed(previousID); }));
    const GObjectPtr<GDesktopAppInfo> previous(
        g_desktop_app_info_new(previousID.toUtf8().constData()));
    for (const QString& type : typeNames())
        ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(previous.get()),
                                                       type.toUtf8().constData(), nullptr));
}

class DefaultPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(mimeappsList());
        QDir(mimeappsList()).removeRecursively();
        m_settings.remove(SettingsKeys::previousAudioHandlerIDs);
    }
    void TearDown() override { QDir(mimeappsList()).removeRecursively(); }

    // The labels of every type, sorted, each once: what a warning names when all fail.
    static QString allLabels()
    {
        QStringList labels;
        for (const DefaultPlayer::AudioType& type : DefaultPlayer::defaultTypes())
            labels.append(type.label);
        labels.removeDuplicates();
        std::sort(labels.begin(), labels.end());
        return labels.join(QStringLiteral(", "));
    }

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
    DefaultPlayerStatus::shared().refresh();
    EXPECT_FALSE(DefaultPlayerStatus::shared().isDefault());

    DefaultPlayer defaults(m_settings);
    EXPECT_FALSE(defaults.makeDefault());
    for (const QString& type : typeNames())
        EXPECT_EQ(defaultFor(type), ownID) << type.toStdString();
    EXPECT_TRUE(DefaultPlayerStatus::shared().isDefault());
    const QVariantMap recorded = m_settings.value(SettingsKeys::previousAudioHandlerIDs).toMap();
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
    EXPECT_EQ(defaultFor(QStringLiteral("audio/mpeg")), previousID);
    for (const char* type : {"audio/x-wav", "audio/flac"}) {
        EXPECT_NE(defaultFor(QString::fromLatin1(type)), ownID) << type;
        EXPECT_FALSE(defaultFor(QString::fromLatin1(type)).isEmpty()) << type;
    }
}

TEST_F(DefaultPlayerTest, ARecordOfTheWrongShapeCountsAsNoneAndIsReplaced)
{
    registerPlayer();
    installPreviousPlayer();
    DefaultPlayer defaults(m_settings);
    for (const QVariant& bad :
         {QVariant(QStringLiteral("not a map")),
          QVariant(QVariantMap{{QStringLiteral("audio/x-wav"), QVariant(42)}})}) {
        m_settings.setValue(SettingsKeys::previousAudioHandlerIDs, bad);
        EXPECT_TRUE(defaults.recordedHandlers().isEmpty());
    }
    ASSERT_FALSE(defaults.makeDefault());
    EXPECT_EQ(defaults.recordedHandlers().value(QStringLiteral("audio/x-wav")), previousID);
}

TEST_F(DefaultPlayerTest, AnUnregisteredPlayerFailsEveryTypeAndSaysSo)
{
    unregister(ownID);
    const std::optional<DefaultPlayer::Warning> warning = DefaultPlayer(m_settings).makeDefault();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->message, QStringLiteral("some formats couldn't be set"));
    EXPECT_EQ(warning->details, QStringLiteral("not set: ") + allLabels() +
                                    QStringLiteral("\n\nmake sure the app is installed and try "
                                                   "again."));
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

    Q_EMIT delegate->menu()->aboutToShow();
    EXPECT_EQ(item->text(), QStringLiteral("make default audio player"));
    // The command runs once the choice's event is done (it may show its warning, modal).
    item->trigger();
    EXPECT_TRUE(waitFor([&] { return defaultFor(QStringLiteral("audio/x-wav")) == ownID; }));
    Q_EMIT delegate->menu()->aboutToShow();
    EXPECT_EQ(item->text(), QStringLiteral("revert default audio player"));
    EXPECT_EQ(button->text(), QStringLiteral("revert default audio player"));

    // Changed behind the player's back: the next showing reads the desktop again.
    const GObjectPtr<GDesktopAppInfo> previous(
        g_desktop_app_info_new(previousID.toUtf8().constData()));
    g_app_info_set_as_default_for_type(G_APP_INFO(previous.get()), "audio/mpeg", nullptr);
    Q_EMIT delegate->menu()->aboutToShow();
    EXPECT_EQ(item->text(), QStringLiteral("make default audio player"));
    delegate->controls()->showInfo();
    EXPECT_EQ(button->text(), QStringLiteral("make default audio player"));

    // The popup's button runs the same command.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(defaultFor(QStringLiteral("audio/mpeg")), ownID);
    EXPECT_EQ(button->text(), QStringLiteral("revert default audio player"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(defaultFor(QStringLiteral("audio/x-wav")), previousID);
    EXPECT_EQ(button->text(), QStringLiteral("make default audio player"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'|').toStdString();
}

} // namespace
