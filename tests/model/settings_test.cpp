#include "layout.h"
#include "playermodel.h"
#include "settings.h"

#include "modeltestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Settings, FreshUserGetsDefaults)
{
    forgetSettings();
    PlayerModel model;
    EXPECT_FALSE(model.showFolder());
    EXPECT_FALSE(model.keepPosition());
    EXPECT_FALSE(model.repeatOn());
    EXPECT_DOUBLE_EQ(model.listHeight(), 208);
    EXPECT_DOUBLE_EQ(model.controlsWidth(), 150);
    // Creating the model writes nothing.
    EXPECT_FALSE(QFileInfo::exists(Settings::defaultFilePath()));
}

TEST(Settings, StoredListHeightIsRaisedToMinimumOrReplacedByDefault)
{
    const struct {
        QByteArray stored;
        double expected;
    } cases[] = {
        {"50", 80},   {"0", 208},   {"-5", 208}, {"abc", 208},
        {"nan", 208}, {"inf", 208}, {"80", 80},  {"300.5", 300.5},
    };
    for (const auto& c : cases) {
        writeSettingsFile("[General]\nlistHeight=" + c.stored + "\n");
        PlayerModel model;
        EXPECT_DOUBLE_EQ(model.listHeight(), c.expected) << c.stored.constData();
    }
}

TEST(Settings, StoredSwitchesAreReadAtCreation)
{
    writeSettingsFile("[General]\nshowFolder=true\nkeepPosition=true\nrepeat=true\n");
    PlayerModel model;
    EXPECT_TRUE(model.showFolder());
    EXPECT_TRUE(model.keepPosition());
    EXPECT_TRUE(model.repeatOn());
}

TEST(Settings, EverySettingIsOnDiskTheMomentItChanges)
{
    forgetSettings();
    PlayerModel model;
    model.setShowFolder(true);
    EXPECT_EQ(storedSetting("showFolder"), QVariant(QStringLiteral("true")));
    model.setKeepPosition(true);
    EXPECT_EQ(storedSetting("keepPosition"), QVariant(QStringLiteral("true")));
    model.setRepeatOn(true);
    EXPECT_EQ(storedSetting("repeat"), QVariant(QStringLiteral("true")));
    model.setListHeight(150.5);
    EXPECT_DOUBLE_EQ(storedSetting("listHeight").toDouble(), 150.5);
    model.setShowFolder(false);
    EXPECT_EQ(storedSetting("showFolder"), QVariant(QStringLiteral("false")));

    PlayerModel restarted;
    EXPECT_FALSE(restarted.showFolder());
    EXPECT_TRUE(restarted.keepPosition());
    EXPECT_TRUE(restarted.repeatOn());
    EXPECT_DOUBLE_EQ(restarted.listHeight(), 150.5);
}

TEST(Settings, ValuesOfTheWrongKindReadAsAbsent)
{
    writeSettingsFile("[General]\nshowFolder=maybe\nkeepPosition=1\nrepeat=TRUE\n"
                      "listHeight=12abc\nlastProgress=@Variant(\\0\\0\\0\\x87)\n");
    Settings settings;
    EXPECT_FALSE(settings.boolValue("showFolder"));
    EXPECT_TRUE(settings.boolValue("keepPosition"));
    EXPECT_TRUE(settings.boolValue("repeat"));
    EXPECT_DOUBLE_EQ(settings.doubleValue("listHeight"), 0);
    EXPECT_DOUBLE_EQ(settings.doubleValue("lastProgress"), 0);
    EXPECT_DOUBLE_EQ(settings.doubleValue("absent"), 0);
}

TEST(Settings, CorruptFileGivesDefaultsAndAWriteKeepsTheReadableKeys)
{
    writeSettingsFile(QByteArray("\x01\x02\xff garbage without equals\n[General]\n"
                                 "listHeight=300\nshowFolder=banana\n[unclosed\n\x7f\x80\n",
                                 80));
    PlayerModel model;
    EXPECT_FALSE(model.showFolder());
    EXPECT_DOUBLE_EQ(model.listHeight(), 300);

    model.setRepeatOn(true);
    EXPECT_EQ(storedSetting("repeat"), QVariant(QStringLiteral("true")));
    EXPECT_DOUBLE_EQ(storedSetting("listHeight").toDouble(), 300);
}

TEST(Settings, BinaryJunkFileGivesDefaults)
{
    QByteArray junk;
    for (int i = 0; i < 4096; ++i)
        junk.append(static_cast<char>((i * 7919) % 256));
    writeSettingsFile(junk);
    PlayerModel model;
    EXPECT_FALSE(model.keepPosition());
    EXPECT_DOUBLE_EQ(model.listHeight(), 208);
    model.setKeepPosition(true);
    EXPECT_EQ(storedSetting("keepPosition"), QVariant(QStringLiteral("true")));
}

TEST(Settings, UnreadableFileGivesDefaultsAndWritesDoNotFail)
{
    forgetSettings();
    // A folder where the file should be cannot be read or replaced.
    ASSERT_TRUE(QDir().mkpath(Settings::defaultFilePath()));
    {
        PlayerModel model;
        EXPECT_FALSE(model.showFolder());
        EXPECT_DOUBLE_EQ(model.listHeight(), 208);
        model.setShowFolder(true);
        EXPECT_TRUE(model.showFolder());
    }
    QDir(Settings::defaultFilePath()).removeRecursively();
}
