#include "playermodel.h"
#include "settings.h"
#include "settingskeys.h"
#include "settingsstore.h"

#include "eventwait.h"
#include "modeltestsupport.h"

#include <QFile>
#include <QLockFile>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

const std::string absent = "(absent)";

// A key's text as another process reads it from the file on disk now: from a copy, which no
// settings object of this process has seen.
std::string onDisk(const QString& key)
{
    const QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("copy.conf"));
    if (!QFile::copy(Settings::defaultFilePath(), copy))
        return absent;
    const QVariant value = QSettings(copy, QSettings::IniFormat).value(key);
    return value.isValid() ? value.toString().toStdString() : absent;
}

// While it lives, QSettings cannot replace the file (it takes this lock to write), so every
// change stays on its way to the disk.
class DiskHeldUp {
public:
    DiskHeldUp() : m_lock(Settings::defaultFilePath() + QStringLiteral(".lock"))
    {
        QDir().mkpath(QFileInfo(Settings::defaultFilePath()).path());
        EXPECT_TRUE(m_lock.lock());
    }

private:
    QLockFile m_lock;
};

} // namespace

TEST(Settings, FreshUserGetsDefaults)
{
    forgetSettings();
    PlayerModel model;
    EXPECT_FALSE(model.showFolder());
    EXPECT_FALSE(model.keepPosition());
    EXPECT_FALSE(model.repeatOn());
    EXPECT_FALSE(model.levelMatch());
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
        {"50", 80},
        {"0", 208},
        {"-5", 208},
        {"abc", 208},
        {"nan", 208},
        {"inf", 208},
        {"80", 80},
        {"300.5", 300.5},
        // No taller than a screen: far beyond it, and where window arithmetic overflows.
        {"1e9", 8192},
        {"1e308", 8192},
        {"8192", 8192},
    };
    for (const auto& c : cases) {
        writeSettingsFile("[General]\nlistHeight=" + c.stored + "\n");
        PlayerModel model;
        EXPECT_DOUBLE_EQ(model.listHeight(), c.expected) << c.stored.constData();
    }
}

// A file grown by what the player does not know (here 2 MB under other keys, and a known key
// whose line alone is megabytes long) keeps the player's readable keys and sheds the rest at
// once, so that no later write has to carry the bulk.
TEST(Settings, OversizedFileKeepsThePlayersKeysAndDropsTheRest)
{
    QByteArray contents = "[General]\nshowFolder=true\nlistHeight=300\n"
                          "TolvanePlayerWindow=@Rect(10 20 700 122)\n"
                          "lastProgress=0." +
                          QByteArray(2 * SettingsStore::maxLineLength, '5') + "\n";
    for (int i = 0; contents.size() < 2 * 1024 * 1024; ++i)
        contents += "other" + QByteArray::number(i) + '=' + QByteArray(200, 'x') + '\n';
    contents += "[elsewhere]\nrepeat=true\n[General]\nkeepPosition=true\n";
    writeSettingsFile(contents);

    {
        PlayerModel model;
        EXPECT_TRUE(model.showFolder());
        EXPECT_TRUE(model.keepPosition());
        EXPECT_FALSE(model.repeatOn()) << "a key of another section is not the player's";
        EXPECT_DOUBLE_EQ(model.listHeight(), 300);
        Settings settings;
        EXPECT_EQ(settings.value(SettingsKeys::windowFrame).toRect(), QRect(10, 20, 700, 122));
        EXPECT_FALSE(settings.contains(QStringLiteral("other1")));
        EXPECT_FALSE(settings.contains(SettingsKeys::lastProgress));
        settings.flush();
    }
    EXPECT_LT(QFileInfo(Settings::defaultFilePath()).size(), 1024);
    EXPECT_EQ(onDisk("showFolder"), "true");
    EXPECT_EQ(onDisk("keepPosition"), "true");
    EXPECT_EQ(onDisk("listHeight"), "300");
    EXPECT_EQ(onDisk("other1"), absent);
    EXPECT_EQ(QSettings(Settings::defaultFilePath(), QSettings::IniFormat)
                  .value(SettingsKeys::windowFrame)
                  .toRect(),
              QRect(10, 20, 700, 122));

    // Grown again by another program while the player runs: the next write sheds it again.
    Settings settings;
    QFile file(Settings::defaultFilePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[General]\nbulk=" + QByteArray(SettingsStore::sizeLimit, 'y') + '\n');
    file.close();
    settings.setBool(SettingsKeys::repeat, true);
    settings.flush();
    EXPECT_LT(QFileInfo(Settings::defaultFilePath()).size(), 1024);
    EXPECT_EQ(onDisk("repeat"), "true");
    EXPECT_EQ(onDisk("showFolder"), "true");
}

// What this thread has read through system calls so far, in bytes.
qint64 bytesReadByThisThread()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A file of 50 MB (another program's runaway bulk) is not parsed in full, nor read to its end:
// the start reads its first SettingsStore::readLimit bytes for the player's keys, which lead a
// file the player wrote, and the file is rewritten small at once.
TEST(Settings, AHugeFileIsReadOnlyAsFarAsTheBound)
{
    QByteArray contents = "[General]\nrepeat=true\nlevelMatch=true\nlistHeight=150\n";
    const QByteArray bulk = "other=" + QByteArray(250, 'x') + '\n';
    contents.reserve(51 * 1024 * 1024);
    while (contents.size() < 50 * 1024 * 1024)
        contents += bulk;
    contents += "keepPosition=true\n";
    writeSettingsFile(contents);

    const qint64 before = bytesReadByThisThread();
    ASSERT_GE(before, 0);
    {
        SettingsStore store(Settings::defaultFilePath());
        const qint64 read = bytesReadByThisThread() - before;
        EXPECT_LT(read, SettingsStore::readLimit + 64 * 1024);
        EXPECT_EQ(store.value(SettingsKeys::repeat).toString(), QStringLiteral("true"));
        EXPECT_EQ(store.value(SettingsKeys::levelMatch).toString(), QStringLiteral("true"));
        EXPECT_EQ(store.value(SettingsKeys::listHeight).toString(), QStringLiteral("150"));
        EXPECT_FALSE(store.contains(SettingsKeys::keepPosition)) << "past the bound";
        EXPECT_FALSE(store.contains(QStringLiteral("other")));
        store.flush();
    }
    EXPECT_LT(QFileInfo(Settings::defaultFilePath()).size(), 1024);
    EXPECT_EQ(onDisk("repeat"), "true");
    EXPECT_EQ(onDisk("listHeight"), "150");
    EXPECT_EQ(onDisk("other"), absent);
}

// A FIFO or a device in the settings file's place reads as no file at once (a read of either
// would block for good or never end), and the first write puts a settings file in a FIFO's
// place. (Nothing is written through the link to the device: a broken write could replace the
// machine's /dev/zero.)
TEST(Settings, AFileThatIsNoRegularFileReadsAsNone)
{
    const QString path = Settings::defaultFilePath();
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0);
    EXPECT_FALSE(SettingsStore(path).contains(SettingsKeys::repeat));

    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    {
        SettingsStore store(path);
        EXPECT_FALSE(store.contains(SettingsKeys::repeat));
        store.setValue(SettingsKeys::repeat, true);
        store.flush();
    }
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(onDisk("repeat"), "true");
}

TEST(Settings, StoredSwitchesAreReadAtCreation)
{
    writeSettingsFile(
        "[General]\nshowFolder=true\nkeepPosition=true\nrepeat=true\nlevelMatch=true\n"
        "showSpectrogram=true\n");
    PlayerModel model;
    EXPECT_TRUE(model.showSpectrogram());
    EXPECT_TRUE(model.showFolder());
    EXPECT_TRUE(model.keepPosition());
    EXPECT_TRUE(model.repeatOn());
    EXPECT_TRUE(model.levelMatch());
}

// Without anyone asking for it: the writer puts each change on disk as it comes.
TEST(Settings, EverySettingReachesTheDiskWhenItChanges)
{
    forgetSettings();
    PlayerModel model;
    const auto reaches = [](const char* key, const std::string& value) {
        return waitFor([&] { return onDisk(QString::fromLatin1(key)) == value; });
    };
    model.setShowFolder(true);
    EXPECT_TRUE(reaches("showFolder", "true"));
    model.setKeepPosition(true);
    EXPECT_TRUE(reaches("keepPosition", "true"));
    model.setRepeatOn(true);
    EXPECT_TRUE(reaches("repeat", "true"));
    model.setLevelMatch(true);
    EXPECT_TRUE(reaches("levelMatch", "true"));
    model.setListHeight(150.5);
    EXPECT_TRUE(reaches("listHeight", "150.5"));
    model.setShowFolder(false);
    EXPECT_TRUE(reaches("showFolder", "false"));
    model.setShowSpectrogram(true);
    EXPECT_TRUE(reaches("showSpectrogram", "true"));

    PlayerModel restarted;
    EXPECT_FALSE(restarted.showFolder());
    EXPECT_TRUE(restarted.keepPosition());
    EXPECT_TRUE(restarted.repeatOn());
    EXPECT_TRUE(restarted.levelMatch());
    EXPECT_DOUBLE_EQ(restarted.listHeight(), 150.5);
    EXPECT_TRUE(restarted.showSpectrogram());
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
    Settings().flush();
    EXPECT_EQ(onDisk("repeat"), "true");
    EXPECT_EQ(onDisk("listHeight"), "300");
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
    Settings().flush();
    EXPECT_EQ(onDisk("keepPosition"), "true");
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

TEST(Settings, WritesNeverWaitForTheDisk)
{
    forgetSettings();
    Settings settings;
    {
        const DiskHeldUp heldUp;
        settings.setBool("repeat", true);
        settings.setDouble("listHeight", 150);
        // Returned at once, and every reader has the values; the disk has not.
        EXPECT_TRUE(Settings().boolValue("repeat"));
        EXPECT_DOUBLE_EQ(Settings().doubleValue("listHeight"), 150);
        EXPECT_EQ(onDisk("repeat"), absent);
    }
    settings.flush();
    EXPECT_EQ(onDisk("repeat"), "true");
    EXPECT_EQ(onDisk("listHeight"), "150");
}

TEST(Settings, ChangesLandInTheOrderMadeAndTheLastOneWins)
{
    forgetSettings();
    Settings settings;
    Settings other;
    // Some changes go to disk one at a time, the rest pile up behind a held-up disk and go in
    // one write: the order holds either way.
    for (bool heldUp : {false, true}) {
        std::optional<DiskHeldUp> disk;
        if (heldUp)
            disk.emplace();
        for (int i = 1; i <= 40; ++i) {
            settings.setDouble("listHeight", i);
            settings.setBool("repeat", i % 2 == 0);
            if (i % 5 == 0)
                settings.remove("keepPosition");
            else
                settings.setBool("keepPosition", true);
            ASSERT_DOUBLE_EQ(other.doubleValue("listHeight"), i);
            ASSERT_EQ(other.contains("keepPosition"), i % 5 != 0);
        }
        settings.remove("gone");
        settings.setValue("gone", 7);
        settings.setValue("removed", 7);
        settings.remove("removed");
    }
    settings.flush();
    EXPECT_EQ(onDisk("listHeight"), "40");
    EXPECT_EQ(onDisk("repeat"), "true");
    EXPECT_EQ(onDisk("keepPosition"), absent);
    EXPECT_EQ(onDisk("gone"), "7");
    EXPECT_EQ(onDisk("removed"), absent);
}

// The way out of the player: the last Settings on the file waits for what it handed over.
TEST(Settings, LastSettingsOnAFileLeavesEveryChangeOnDisk)
{
    forgetSettings();
    {
        PlayerModel model;
        model.setRepeatOn(true);
        model.setListHeight(99);
    }
    EXPECT_EQ(onDisk("repeat"), "true");
    EXPECT_EQ(onDisk("listHeight"), "99");
}

// As when the player starts again after another process changed the file.
TEST(Settings, FileWrittenElsewhereIsReadByTheNextSettingsOpened)
{
    forgetSettings();
    Settings first;
    first.setBool("repeat", true);
    first.flush();
    writeSettingsFile("[General]\nrepeat=false\nlistHeight=300\n");
    Settings second;
    EXPECT_FALSE(second.boolValue("repeat"));
    EXPECT_DOUBLE_EQ(second.doubleValue("listHeight"), 300);
    // One store: the first sees it too.
    EXPECT_DOUBLE_EQ(first.doubleValue("listHeight"), 300);
}

TEST(Settings, OwnChangeOnItsWayWinsOverTheFileAndKeepsItsOtherKeys)
{
    forgetSettings();
    Settings first;
    {
        const DiskHeldUp heldUp;
        first.setBool("repeat", true);
        ASSERT_TRUE(TestEnvironment::writeFile(Settings::defaultFilePath(),
                                               "[General]\nrepeat=false\nlistHeight=300\n"));
        EXPECT_TRUE(Settings().boolValue("repeat"));
    }
    first.flush();
    EXPECT_EQ(onDisk("repeat"), "true");
    EXPECT_EQ(onDisk("listHeight"), "300");
}
