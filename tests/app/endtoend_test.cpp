#include "mprisservice.h"
#include "recentfiles.h"

#include "oggcachename.h"
#include "oggdecodecache.h"
#include "oggdecoderprocess.h"
#include "settings.h"
#include "settingskeys.h"

#include "apptestsupport.h"
#include "bustestsupport.h"
#include "ogghelpertestsupport.h"
#include "runningplayertestsupport.h"
#include "signaltone.h"
#include "taggedfiles.h"
#include "testenvironment.h"
#include "westontestsupport.h"
#include "xinputtestsupport.h"
#include "xservertestsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

double seconds(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

QString makeTone(const QString& folder, const QString& name, double length)
{
    const QString path = QDir(folder).filePath(name);
    ToneSpec spec;
    spec.seconds = length;
    EXPECT_TRUE(writeTone(path, spec));
    return path;
}

// A line of the process's /proc status file, after its "Name:".
QByteArray procStatus(qint64 pid, const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// Whether the process handles SIGTERM itself yet, as the player does once Qt has started.
bool catchesTermination(qint64 pid)
{
    const QByteArray caught = procStatus(pid, "SigCgt");
    return !caught.isEmpty() && ((caught.toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
}

bool mapsFileNamed(qint64 pid, const QByteArray& name)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

TEST(EndToEnd, PlayerctlDrivesTheRunningPlayer)
{
    ASSERT_FALSE(playerOnBus());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("end to end"));
    const QString first = makeTone(folder, QStringLiteral("first take.wav"), 8);
    const QString second = makeTone(folder, QStringLiteral("second take.wav"), 6);
    const QString list = RecentFiles::defaultFilePath();
    QDir().mkpath(QFileInfo(list).path());
    ASSERT_TRUE(TestEnvironment::writeFile(list, R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///somewhere/else.txt" added="2024-01-01T00:00:00Z"
            modified="2024-01-01T00:00:00Z" visited="2024-01-01T00:00:00Z">
    <info><metadata owner="http://freedesktop.org">
      <mime:mime-type type="text/plain"/>
      <bookmark:applications>
        <bookmark:application name="gedit" exec="&apos;gedit %u&apos;"
                              modified="2024-01-01T00:00:00Z" count="1"/>
      </bookmark:applications>
    </metadata></info>
  </bookmark>
</xbel>
)"));

    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), first);
    ASSERT_TRUE(player.waitUntilOnBus());

    EXPECT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("first take"));
    EXPECT_EQ(metadata(QStringLiteral("mpris:length")), QStringLiteral("8000000"));
    EXPECT_EQ(metadata(QStringLiteral("xesam:url")),
              QUrl::fromLocalFile(first).toString(QUrl::FullyEncoded));

    ASSERT_EQ(playerctl({QStringLiteral("play-pause")}).exitCode, 0);
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Paused"));
    // Paused, the position stands still: what playerctl reads is what the player holds.
    BusProbe probe(MprisService::serviceName, MprisService::objectPath);
    const double held = probe.get(playerInterface, QStringLiteral("Position")).toLongLong() / 1e6;
    EXPECT_GT(held, 0.0);
    EXPECT_NEAR(seconds(playerctl({QStringLiteral("position")}).output), held, 0.1);

    ASSERT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("3")}).exitCode, 0);
    EXPECT_NEAR(seconds(playerctl({QStringLiteral("position")}).output), 3.0, 0.1);
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Paused"));

    ASSERT_EQ(playerctl({QStringLiteral("loop"), QStringLiteral("Track")}).exitCode, 0);
    EXPECT_EQ(playerctl({QStringLiteral("loop")}).output, QStringLiteral("Track"));

    // Paused at 3 s of 8 when quitting: the player remembers 3/8 and the repeat setting.
    ASSERT_TRUE(player.quit());
    QSettings settings(Settings::defaultFilePath(), QSettings::IniFormat);
    EXPECT_NEAR(settings.value(QStringLiteral("lastProgress")).toDouble(), 3.0 / 8.0, 0.01);
    EXPECT_EQ(settings.value(QStringLiteral("repeat")).toString(), QStringLiteral("true"));
    ASSERT_TRUE(waitFor([] { return !playerOnBus(); }));

    // A second run: open another file through playerctl; both files and the earlier entry
    // are in the desktop's recent files.
    RunningPlayer again(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), first);
    ASSERT_TRUE(again.waitUntilOnBus());
    const ChildResult opened = playerctl(
        {QStringLiteral("open"), QUrl::fromLocalFile(second).toString(QUrl::FullyEncoded)});
    ASSERT_EQ(opened.exitCode, 0) << opened.errors.toStdString();
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("second take"));
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Playing"));
    ASSERT_TRUE(again.quit());

    QFile xbel(list);
    ASSERT_TRUE(xbel.open(QIODevice::ReadOnly));
    const QByteArray recent = xbel.readAll();
    for (const QString& path : {first, second})
        EXPECT_TRUE(recent.contains(QUrl::fromLocalFile(path).toEncoded())) << path.toStdString();
    EXPECT_TRUE(recent.contains("file:///somewhere/else.txt"));
}

// The media keys, the tags and the volume of the running player as the desktop's clients see
// them: playerctl, and pactl for the sound server's mixer.
TEST(EndToEnd, MediaKeysTagsAndVolumeOverTheRealBus)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the sound server of scripts/test";
    ASSERT_FALSE(playerOnBus());
    QFile::remove(Settings::defaultFilePath());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("media keys"));
    const QString first = QDir(folder).filePath(QStringLiteral("1 demo.mp3"));
    const QString second = QDir(folder).filePath(QStringLiteral("2 mix.flac"));
    ASSERT_TRUE(TaggedFiles::make(first, QStringLiteral("Ana Example"), QStringLiteral("Demos"),
                                  QStringLiteral("green")));
    ASSERT_TRUE(TaggedFiles::make(second, QStringLiteral("Bo Example"), QStringLiteral("Mixes"),
                                  QStringLiteral("blue")));

    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), first);
    ASSERT_TRUE(player.waitUntilOnBus());
    ASSERT_TRUE(waitFor(
        [] { return metadata(QStringLiteral("xesam:artist")) == QLatin1String("Ana Example"); }));
    EXPECT_EQ(metadata(QStringLiteral("xesam:album")), QStringLiteral("Demos"));
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("1 demo"));
    const QUrl art(metadata(QStringLiteral("mpris:artUrl")));
    EXPECT_TRUE(art.isLocalFile() && QFileInfo(art.toLocalFile()).size() > 0)
        << art.toString().toStdString();
    BusProbe probe(MprisService::serviceName, MprisService::objectPath);
    EXPECT_TRUE(waitFor(
        [&] { return probe.get(playerInterface, QStringLiteral("CanGoNext")) == QVariant(true); }));
    EXPECT_EQ(probe.get(playerInterface, QStringLiteral("CanGoPrevious")), QVariant(false));

    ASSERT_EQ(playerctl({QStringLiteral("next")}).exitCode, 0);
    ASSERT_TRUE(waitFor(
        [] { return metadata(QStringLiteral("xesam:artist")) == QLatin1String("Bo Example"); }));
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("2 mix"));
    EXPECT_NE(metadata(QStringLiteral("mpris:artUrl")), art.toString());
    EXPECT_EQ(probe.get(playerInterface, QStringLiteral("CanGoNext")), QVariant(false));
    EXPECT_EQ(probe.get(playerInterface, QStringLiteral("CanGoPrevious")), QVariant(true));

    ASSERT_EQ(playerctl({QStringLiteral("volume"), QStringLiteral("0.4")}).exitCode, 0);
    EXPECT_TRUE(waitFor([] { return sinkInput(QStringLiteral("2 mix")).volumePercent == 40; }));
    const SinkInput stream = sinkInput(QStringLiteral("2 mix"));
    ASSERT_GE(stream.index, 0);
    ASSERT_EQ(
        runChild(QStringLiteral("pactl"), {QStringLiteral("set-sink-input-volume"),
                                           QString::number(stream.index), QStringLiteral("25%")})
            .exitCode,
        0);
    EXPECT_TRUE(waitFor([] {
        return std::abs(seconds(playerctl({QStringLiteral("volume")}).output) - 0.25) < 0.001;
    }));

    // The media key back: the first file again, its stream at the volume the mixer set.
    ASSERT_EQ(playerctl({QStringLiteral("previous")}).exitCode, 0);
    EXPECT_TRUE(waitFor([] { return sinkInput(QStringLiteral("1 demo")).volumePercent == 25; }));
    EXPECT_EQ(metadata(QStringLiteral("xesam:artist")), QStringLiteral("Ana Example"));
    EXPECT_TRUE(player.quit());
}

// With the files on a slow disk (every read and seek 150 ms late, as on a network share or a
// drive waking up), seeking, pausing and opening another file over the bus never hold up the
// real player's GUI thread: it opens, reads or seeks none of them, and it answers a remote
// asking for the position every 20 ms all the while.
TEST(EndToEnd, ASlowDiskNeverHoldsUpTheWindow)
{
    ASSERT_FALSE(playerOnBus());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("slow disk"));
    const QString first = makeTone(folder, QStringLiteral("first.wav"), 20);
    const QString second = makeTone(folder, QStringLiteral("second.wav"), 20);
    const QString report = TestEnvironment::workDir() + QStringLiteral("/slow-disk-report");
    QFile::remove(report);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOLVANE_SLOW_DISK));
    environment.insert(QStringLiteral("TOLVANE_SLOW_DIR"), folder);
    environment.insert(QStringLiteral("TOLVANE_SLOW_MS"), QStringLiteral("150"));
    environment.insert(QStringLiteral("TOLVANE_SLOW_REPORT"), report);
    // The sanitizers' runtime wants to come first among the libraries; here the slow disk does.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), first, environment);
    ASSERT_TRUE(player.waitUntilOnBus());
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); },
        30000));

    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto method = [](const QString& interface, const QString& name,
                           const QList<QVariant>& args) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            MprisService::serviceName, MprisService::objectPath, interface, name);
        message.setArguments(args);
        return message;
    };
    const QDBusMessage position =
        method(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
               {playerInterface, QStringLiteral("Position")});
    const QString trackId = [&] {
        const QDBusMessage reply =
            bus.call(method(QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("Get"), {playerInterface, QStringLiteral("Metadata")}));
        const auto metadata =
            qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusVariant>().variant());
        return metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    }();
    // Each remote call, sent without waiting for the player, at its moment; the position asked
    // for every 20 ms in between, timed.
    const struct {
        qint64 atMs;
        QDBusMessage message;
    } actions[] = {
        {300, method(playerInterface, QStringLiteral("Seek"), {qlonglong(8'000'000)})},
        {1200, method(playerInterface, QStringLiteral("Pause"), {})},
        {1500, method(playerInterface, QStringLiteral("Play"), {})},
        {2100, method(playerInterface, QStringLiteral("SetPosition"),
                      {QVariant::fromValue(QDBusObjectPath(trackId)), qlonglong(2'000'000)})},
        {3000, method(playerInterface, QStringLiteral("OpenUri"),
                      {QUrl::fromLocalFile(second).toString(QUrl::FullyEncoded)})},
    };
    qint64 longest = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    size_t next = 0;
    while (elapsed.elapsed() < 6000) {
        if (next < std::size(actions) && elapsed.elapsed() >= actions[next].atMs)
            bus.asyncCall(actions[next++].message, 60000);
        QElapsedTimer call;
        call.start();
        const QDBusMessage answer = bus.call(position, QDBus::Block, 10000);
        longest = std::max(longest, call.elapsed());
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    std::printf("longest wait for the position: %lld ms (reads 150 ms late)\n",
                static_cast<long long>(longest));
    EXPECT_LT(longest, 50) << "the GUI thread was held up";
    EXPECT_TRUE(waitFor([] { return metadata(QStringLiteral("xesam:title")) == "second"; }, 30000));
    ASSERT_TRUE(player.quit());
    QFile counted(report);
    ASSERT_TRUE(counted.open(QIODevice::ReadOnly)) << "the slow disk was not preloaded";
    EXPECT_EQ(counted.readAll().trimmed(), QByteArray("0"))
        << "the GUI thread opened, read or sought a file on the slow disk";
}

// The helper that decodes Ogg Vorbis runs from the installed tree, not from the build tree.
TEST(EndToEnd, InstalledPlayerPlaysOggVorbisWithItsInstalledHelper)
{
    ASSERT_FALSE(playerOnBus());
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QByteArray output;
    ASSERT_EQ(TestEnvironment::run(QStringLiteral("cmake"),
                                   {QStringLiteral("--install"), QStringLiteral(TOLVANE_BUILD_DIR),
                                    QStringLiteral("--prefix"), prefix.path()},
                                   &output),
              0)
        << output.toStdString();
    const QString helper =
        QFileInfo(prefix.path() + QStringLiteral("/libexec/tolvane-player/tolvane-ogg-decoder"))
            .canonicalFilePath();
    ASSERT_FALSE(helper.isEmpty());

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("installed"));
    const QString wav = makeTone(folder, QStringLiteral("source.wav"), 3);
    const QString ogg = QDir(folder).filePath(QStringLiteral("vorbis take.ogg"));
    ASSERT_TRUE(
        TestEnvironment::ffmpeg(wav, {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}, ogg));
    QFile::remove(wav);

    RunningPlayer player(prefix.path() + QStringLiteral("/bin/tolvane-player"), ogg);
    ASSERT_TRUE(player.waitUntilOnBus());
    EXPECT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("vorbis take"));

    // The folder scan keeps a helper running to read Ogg headers: it is the installed one.
    auto runsInstalledHelper = [&] {
        const QDir proc(QStringLiteral("/proc"));
        for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (name) state ppid ...: the name may hold spaces, the rest follows its ')'.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1 && rest[1].toLongLong() == player.pid() &&
                QFileInfo(proc.filePath(entry) + QStringLiteral("/exe")).symLinkTarget() == helper)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(runsInstalledHelper, 15000));
    EXPECT_TRUE(player.quit());
}

TEST(EndToEnd, ATerminationSignalEndsThePlayerLikeQuit)
{
    ASSERT_FALSE(playerOnBus());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("terminated"));
    const QString file = makeTone(folder, QStringLiteral("take.wav"), 8);
    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), file);
    ASSERT_TRUE(player.waitUntilOnBus());
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));
    ASSERT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("4")}).exitCode, 0);

    // A logout or a kill: the player leaves as it does on quit.
    ASSERT_EQ(::kill(static_cast<pid_t>(player.pid()), SIGTERM), 0);
    ASSERT_TRUE(player.exitedCleanly());
    // Still playing when the signal came, so only the way out wrote the position.
    QSettings settings(Settings::defaultFilePath(), QSettings::IniFormat);
    EXPECT_NEAR(settings.value(QStringLiteral("lastProgress")).toDouble(), 0.5, 0.08);
    EXPECT_TRUE(waitFor([] { return !playerOnBus(); }));
}

// FFmpeg's libraries load on a thread of their own while Qt starts: a quit that comes while
// they load ends the player as any quit does.
TEST(EndToEnd, ATerminationSignalWhileFfmpegLoadsEndsThePlayerCleanly)
{
    ASSERT_FALSE(playerOnBus());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("terminated early"));
    const QString file = makeTone(folder, QStringLiteral("take.wav"), 2);
    int whileLoading = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), file);
        ASSERT_TRUE(waitFor([&] { return catchesTermination(player.pid()); }, 30000));
        if (!mapsFileNamed(player.pid(), "libavformat.so"))
            ++whileLoading;
        ASSERT_EQ(::kill(static_cast<pid_t>(player.pid()), SIGTERM), 0);
        ASSERT_TRUE(player.exitedCleanly()) << "attempt " << attempt;
    }
    RecordProperty("signalsWhileLoading", whileLoading);
}

// What is no regular file, named to the running player over the bus: it says it can't play it
// at once, as it does for a broken file, and goes on answering and playing what comes next.
TEST(EndToEnd, OpenUriOfAFolderOrADeviceFailsAtOnce)
{
    ASSERT_FALSE(playerOnBus());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("not files"));
    const QString take = makeTone(folder, QStringLiteral("take.wav"), 8);
    const QString subfolder = TestEnvironment::makeFolder(QStringLiteral("not files/takes.wav"));
    const QString fifo = QDir(folder).filePath(QStringLiteral("pipe.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), take);
    ASSERT_TRUE(player.waitUntilOnBus());
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));

    BusProbe probe(MprisService::serviceName, MprisService::objectPath);
    for (const QString& path : {subfolder, QStringLiteral("/dev/zero"), fifo}) {
        SCOPED_TRACE(path.toStdString());
        const QDBusMessage reply =
            probe.call(playerInterface, QStringLiteral("OpenUri"),
                       {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
        EXPECT_EQ(reply.errorMessage(), QStringLiteral("can't play \u201C") +
                                            QFileInfo(path).fileName() + QStringLiteral("\u201D"));
        EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Stopped"));
    }
    const ChildResult opened =
        playerctl({QStringLiteral("open"), QUrl::fromLocalFile(take).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(opened.exitCode, 0) << opened.errors.toStdString();
    EXPECT_EQ(playerctl({QStringLiteral("status")}).output, QStringLiteral("Playing"));
    EXPECT_TRUE(player.quit());
    QFile::remove(fifo);
}

// How the player is asked to end.
enum class Ending { Quit, TerminationSignal };

const char* nameOf(Ending ending)
{
    return ending == Ending::Quit ? "Quit" : "TerminationSignal";
}

void PrintTo(Ending ending, std::ostream* out)
{
    *out << nameOf(ending);
}

class SettingChangedJustBeforeTheEnd : public ::testing::TestWithParam<Ending> {};

// The changes come over the bus and the end follows at once, while they may still be on their
// way to the disk.
TEST_P(SettingChangedJustBeforeTheEnd, IsOnDiskOnceThePlayerHasEnded)
{
    ASSERT_FALSE(playerOnBus());
    QFile::remove(Settings::defaultFilePath());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("just before the end"));
    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE),
                         makeTone(folder, QStringLiteral("take.wav"), 4));
    ASSERT_TRUE(player.waitUntilOnBus());
    {
        BusProbe probe(MprisService::serviceName, MprisService::objectPath);
        // Repeat off, then on: only the last change makes it "true".
        for (const char* status : {"None", "Track"})
            probe.set(playerInterface, QStringLiteral("LoopStatus"), QString::fromLatin1(status));
        if (GetParam() == Ending::Quit)
            probe.call(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
        else
            ASSERT_EQ(::kill(static_cast<pid_t>(player.pid()), SIGTERM), 0);
    }
    ASSERT_TRUE(player.exitedCleanly());
    EXPECT_EQ(AppTest::storedOnDisk(QStringLiteral("repeat")), "true");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SettingChangedJustBeforeTheEnd,
                         ::testing::Values(Ending::Quit, Ending::TerminationSignal),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(nameOf(info.param));
                         });

// A kill leaves no moment to write: a change made just before may be lost, but never the file
// or what it held.
TEST(EndToEnd, KillRightAfterChangesKeepsTheSettingsFile)
{
    ASSERT_FALSE(playerOnBus());
    QDir().mkpath(QFileInfo(Settings::defaultFilePath()).path());
    ASSERT_TRUE(TestEnvironment::writeFile(Settings::defaultFilePath(),
                                           "[General]\nkeepPosition=true\nlistHeight=150\n"
                                           "lastProgress=0.25\nrepeat=false\n"));
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("killed"));
    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE),
                         makeTone(folder, QStringLiteral("take.wav"), 4));
    ASSERT_TRUE(player.waitUntilOnBus());
    {
        BusProbe probe(MprisService::serviceName, MprisService::objectPath);
        for (int i = 0; i < 20; ++i)
            probe.set(playerInterface, QStringLiteral("LoopStatus"),
                      i % 2 == 0 ? QStringLiteral("Track") : QStringLiteral("None"));
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(player.pid()), SIGKILL), 0);
    ASSERT_TRUE(player.ended());

    EXPECT_EQ(AppTest::storedOnDisk(QStringLiteral("keepPosition")), "true");
    EXPECT_EQ(AppTest::storedOnDisk(QStringLiteral("listHeight")), "150");
    EXPECT_EQ(AppTest::storedOnDisk(QStringLiteral("lastProgress")), "0.25");
    const std::string repeat = AppTest::storedOnDisk(QStringLiteral("repeat"));
    EXPECT_TRUE(repeat == "true" || repeat == "false") << repeat;
}

namespace {

QString oggCacheFolder()
{
    return qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/us.tolvane.player/ogg");
}

// Three seconds of Ogg Vorbis that the decode cache has not seen.
QString newOgg(const QString& folder, const QString& name)
{
    const QString wav = makeTone(folder, QStringLiteral("source.wav"), 3);
    const QString ogg = QDir(folder).filePath(name);
    EXPECT_TRUE(
        TestEnvironment::ffmpeg(wav, {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}, ogg));
    QFile::remove(wav);
    return ogg;
}

// The processes the player started to run its helper program, by the program's path.
std::set<pid_t> childrenRunning(pid_t player, const QString& program)
{
    std::set<pid_t> found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
        QFile commandLine(proc.filePath(entry) + QStringLiteral("/cmdline"));
        if (!stat.open(QIODevice::ReadOnly) || !commandLine.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toInt() == player &&
            commandLine.readAll().contains(QFile::encodeName(program)))
            found.insert(entry.toInt());
    }
    return found;
}

} // namespace

// A quit while an Ogg file is being decoded into the cache (its helper held after the first
// chunk, so that the decode cannot end by itself): the player ends at once and cleanly, leaves
// no part file and no cache file of the interrupted decode, and every helper it ran is gone.
TEST(EndToEnd, ATerminationSignalDuringAnOggDecodeEndsThePlayerAndItsHelpers)
{
    ASSERT_FALSE(playerOnBus());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("quit during decode"));
    const QString ogg = newOgg(folder, QStringLiteral("long take.ogg"));
    const QString gate = TestEnvironment::makeFolder(QStringLiteral("quit during decode gate"));
    const QString held = QDir(gate).filePath(QStringLiteral("held-helper"));
    ASSERT_TRUE(TestEnvironment::writeFile(
        held,
        "#!/bin/sh\n" + OggHelperTest::heldHelperScript(
                            gate, QByteArray::fromStdString(OggDecoderProcess::program()), 1)));
    ASSERT_EQ(chmod(QFile::encodeName(held).constData(), 0700), 0);
    // Orphaned pieces of the held pipeline end with the test.
    const auto release = qScopeGuard(
        [&] { TestEnvironment::writeFile(QDir(gate).filePath(QStringLiteral("cut")), {}); });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOLVANE_OGG_DECODER"), held);
    const OggCacheName::Paths paths = OggCacheName::pathsForSource(oggCacheFolder(), ogg);

    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), ogg, environment);
    ASSERT_TRUE(player.waitUntilOnBus());
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));
    ASSERT_TRUE(QFile::exists(QDir(gate).filePath(QStringLiteral("held"))));
    ASSERT_TRUE(QFile::exists(paths.partPath));
    const auto pid = static_cast<pid_t>(player.pid());
    const std::set<pid_t> helpers = OggHelperTest::helpersBelow(pid);
    const std::set<pid_t> started = childrenRunning(pid, held);
    ASSERT_FALSE(helpers.empty());
    ASSERT_FALSE(started.empty());

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(player.exitedCleanly());
    std::cout << "[          ] SIGTERM to exit: "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                           signalled)
                     .count()
              << " ms\n";
    EXPECT_FALSE(QFile::exists(paths.partPath));
    EXPECT_FALSE(QFile::exists(paths.finalPath));
    for (const pid_t helper : helpers)
        EXPECT_TRUE(waitFor([&] { return OggHelperTest::hasEnded(helper); })) << helper;
    for (const pid_t process : started)
        EXPECT_TRUE(waitFor([&] { return OggHelperTest::hasEnded(process); })) << process;
}

// A player killed (kill -9) leaves none of its helpers running: each dies with it.
TEST(EndToEnd, AKilledPlayerLeavesNoOggHelperBehind)
{
    ASSERT_FALSE(playerOnBus());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("killed with helpers"));
    const QString ogg = newOgg(folder, QStringLiteral("take.ogg"));
    newOgg(folder, QStringLiteral("next take.ogg"));
    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), ogg);
    ASSERT_TRUE(player.waitUntilOnBus());
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));
    const auto pid = static_cast<pid_t>(player.pid());
    // The spare for the next decode, and the folder's header reader.
    std::set<pid_t> helpers;
    ASSERT_TRUE(waitFor([&] { return !(helpers = OggHelperTest::helpersBelow(pid)).empty(); }));

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(player.ended());
    for (const pid_t helper : helpers)
        EXPECT_TRUE(waitFor([&] { return OggHelperTest::hasEnded(helper); })) << helper;
}

// The level of a tone in what the sink plays over the next moment.
double recordedLevel(double frequency, const QString& recording)
{
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"),
                    qEnvironmentVariable("TOLVANE_TEST_SINK") + QStringLiteral(".monitor"),
                    QStringLiteral("--latency-msec=20"), QStringLiteral("--format=float32le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                    QStringLiteral("--file-format=wav"), recording});
    if (!recorder.waitForStarted())
        return -1;
    QTest::qWait(1200);
    recorder.terminate();
    recorder.waitForFinished(5000);

    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(recording).constData(), SFM_READ, &info);
    if (!file)
        return -1;
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    // The last half second: the recorder's start is behind it. A tone at 0.5 reads about 0.5;
    // the callers ask for well above nothing rather than the full level, as a machine busy with
    // other work may drop some of the sound, which is for a benchmark to measure, not here.
    const int64_t window = 24000;
    if (info.frames < window || info.channels != 2)
        return -1;
    return toneAmplitude(samples.data() + 2 * (info.frames - window), window, 2, 48000, frequency);
}

#if TOLVANE_WESTON_TEST_INPUT_FOUND

// The real player as a native Wayland client under weston (no XWayland): the file plays at the
// sink, a key reaches it, MPRIS answers, and the compositor moves and resizes the frameless
// window when its title row and edge are dragged.
TEST(EndToEnd, TheWaylandPlayerPlaysTakesKeysAndMovesUnderWeston)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the sound server of scripts/test";
    ASSERT_FALSE(playerOnBus());
    // Where an X11 session left the window.
    QDir().mkpath(QFileInfo(Settings::defaultFilePath()).path());
    ASSERT_TRUE(TestEnvironment::writeFile(
        Settings::defaultFilePath(), "[General]\nTolvanePlayerWindow=@Rect(200 150 560 122)\n"));
    WestonCompositor weston(QStringLiteral(TOLVANE_WESTON_TEST_INPUT));
    ASSERT_FALSE(weston.display.isEmpty()) << "weston did not start";

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("wayland"));
    ToneSpec spec;
    spec.sampleRate = 48000;
    spec.seconds = 30;
    spec.frequency = 660;
    spec.amplitude = 0.5;
    const QString file = QDir(folder).filePath(QStringLiteral("wayland take.wav"));
    ASSERT_TRUE(writeTone(file, spec));
    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), file, weston.environment());
    ASSERT_TRUE(player.waitUntilOnBus());
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));
    EXPECT_EQ(metadata(QStringLiteral("xesam:title")), QStringLiteral("wayland take"));
    const QString recording = TestEnvironment::workDir() + QStringLiteral("/wayland.wav");
    EXPECT_GT(recordedLevel(660, recording), 0.2);

    // The compositor shows the window and gives it the keyboard.
    QRect window;
    ASSERT_TRUE(waitFor([&] { return (window = weston.focusedWindow()).height() == 122; }))
        << weston.ask(QStringLiteral("focus")).toStdString();

    ASSERT_EQ(weston.ask(QStringLiteral("key 57")), QStringLiteral("ok")); // space
    EXPECT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Paused"); }));
    EXPECT_LT(recordedLevel(660, recording), 0.02);
    ASSERT_EQ(weston.ask(QStringLiteral("key 33")), QStringLiteral("ok")); // f
    EXPECT_TRUE(waitFor([&] { return weston.focusedWindow().height() == 122 + 208; }));
    ASSERT_EQ(playerctl({QStringLiteral("play")}).exitCode, 0);
    EXPECT_GT(recordedLevel(660, recording), 0.2);

    // A drag in the title row moves the window, one on its right edge resizes it: the
    // compositor does both (startSystemMove, startSystemResize), as Wayland has it.
    window = weston.focusedWindow();
    const QPoint grab = window.topLeft() + QPoint(150, 12);
    weston.drag(grab, grab + QPoint(100, 80));
    EXPECT_TRUE(waitFor([&] {
        return weston.focusedWindow().topLeft() == window.topLeft() + QPoint(100, 80);
    })) << weston.ask(QStringLiteral("focus")).toStdString();
    window = weston.focusedWindow();
    const QPoint edge(window.right() - 1, window.top() + 60);
    weston.drag(edge, edge + QPoint(100, 0));
    EXPECT_TRUE(waitFor([&] { return weston.focusedWindow().width() > window.width() + 20; }))
        << weston.ask(QStringLiteral("focus")).toStdString();
    EXPECT_EQ(weston.focusedWindow().topLeft(), window.topLeft());

    // The size is kept for the next start; Wayland tells no place, so the stored one stays.
    const int width = weston.focusedWindow().width();
    EXPECT_TRUE(player.quit());
    QSettings settings(Settings::defaultFilePath(), QSettings::IniFormat);
    const QRect stored = settings.value(SettingsKeys::windowFrame).toRect();
    EXPECT_EQ(stored.width(), width);
    EXPECT_EQ(stored.topLeft(), QPoint(200, 150));
    QFile::remove(Settings::defaultFilePath());
}

#endif

#if TOLVANE_HAVE_XCB

// The folder list of the real player under a real X server: f shows it, End chooses its last
// row, a click its second, and each time the chosen file is what the sound server plays.
TEST(EndToEnd, TheFolderListChoosesWhatIsHeard)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the sound server of scripts/test";
    ASSERT_FALSE(playerOnBus());
    XServer server;
    if (server.display.isEmpty())
        GTEST_SKIP() << "needs Xvfb";
    QFile::remove(Settings::defaultFilePath());

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("folder list"));
    QString files[3];
    const double frequencies[3] = {440, 660, 1000};
    for (int i = 0; i < 3; ++i) {
        ToneSpec spec;
        spec.sampleRate = 48000;
        spec.seconds = 30;
        spec.frequency = frequencies[i];
        spec.amplitude = 0.5;
        files[i] = QDir(folder).filePath(QStringLiteral("tone %1.wav").arg(frequencies[i]));
        ASSERT_TRUE(writeTone(files[i], spec));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), server.display);
    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), files[0], environment);
    ASSERT_TRUE(player.waitUntilOnBus());
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));

    XInput input(server.display);
    ASSERT_TRUE(input.isConnected());
    xcb_window_t window = XCB_NONE;
    ASSERT_TRUE(waitFor([&] { return (window = input.playerWindow()) != XCB_NONE; }));
    ASSERT_EQ(input.heightOf(window), 122);

    input.pressKey(window, 0x66); // f
    ASSERT_TRUE(waitFor([&] { return input.heightOf(window) == 122 + 208; }));
    // The list takes the keyboard on the turn after it appears: End (to the last row) again
    // until the player opens that row's file.
    ASSERT_TRUE(waitFor(
        [&] {
            input.pressKey(window, 0xff57); // End
            return waitFor(
                [] {
                    return metadata(QStringLiteral("xesam:title")) == QLatin1String("tone 1000");
                },
                500);
        },
        20000))
        << "End in the folder list did not open its last file";
    EXPECT_GT(recordedLevel(1000, TestEnvironment::workDir() + QStringLiteral("/end.wav")), 0.2);

    // The second row: under the player area (122) and the divider, 24 pixels a row.
    input.click(window, 100, 122 + 1 + 24 + 12);
    ASSERT_TRUE(waitFor(
        [] { return metadata(QStringLiteral("xesam:title")) == QLatin1String("tone 660"); }));
    const QString clicked = TestEnvironment::workDir() + QStringLiteral("/clicked.wav");
    EXPECT_GT(recordedLevel(660, clicked), 0.2);
    EXPECT_LT(recordedLevel(1000, clicked), 0.02);

    EXPECT_TRUE(player.quit());
    QFile::remove(Settings::defaultFilePath());
}

// What the player is busy with when it is asked to end.
enum class Busy { BlockedInAnOpen, PeaksOfALongFile, ScanOfABigFolder };
// How it is asked.
enum class Asked { TerminationSignal, ControlQ, WindowClose };

std::string nameOf(Busy busy, Asked asked)
{
    const char* busyNames[] = {"BlockedInAnOpen", "PeaksOfALongFile", "ScanOfABigFolder"};
    const char* askedNames[] = {"TerminationSignal", "ControlQ", "WindowClose"};
    return std::string(busyNames[int(busy)]) + "_" + askedNames[int(asked)];
}

QByteArray loudnessCacheFile()
{
    QFile file(QDir::homePath() + QStringLiteral("/.cache/us.tolvane.player/loudness.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class QuitWhileBusy : public ::testing::TestWithParam<std::tuple<Busy, Asked>> {
protected:
    // Made once: three hours of MP3 (the waveform and loudness take seconds to read), and a
    // folder of 20,000 takes described one by one by its first scan.
    static void SetUpTestSuite()
    {
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("busy"));
        const QString minute = makeTone(folder, QStringLiteral("minute.wav"), 60);
        const QString mp3 = QDir(folder).filePath(QStringLiteral("minute.mp3"));
        ASSERT_TRUE(TestEnvironment::ffmpeg(minute,
                                            {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                             QStringLiteral("-write_xing"), QStringLiteral("0"),
                                             QStringLiteral("-id3v2_version"), QStringLiteral("0")},
                                            mp3));
        QFile part(mp3);
        ASSERT_TRUE(part.open(QIODevice::ReadOnly));
        const QByteArray frames = part.readAll();
        longFile = QDir(folder).filePath(QStringLiteral("three hours.mp3"));
        QFile whole(longFile);
        ASSERT_TRUE(whole.open(QIODevice::WriteOnly));
        // Frames without a header that states the length follow each other as one stream.
        for (int i = 0; i < 180; ++i)
            ASSERT_EQ(whole.write(frames), frames.size());

        bigFolder = TestEnvironment::makeFolder(QStringLiteral("big folder"));
        const QByteArray take = QFile::encodeName(makeTone(folder, QStringLiteral("take.wav"), 1));
        for (int i = 0; i < 20000; ++i) {
            const QByteArray name = QFile::encodeName(
                bigFolder + QStringLiteral("/take %1.wav").arg(i, 5, 10, QChar(u'0')));
            ASSERT_EQ(::link(take.constData(), name.constData()), 0);
        }
    }

    static inline QString longFile;
    static inline QString bigFolder;
};

// Whatever the background jobs are doing, even waiting for good in a system call, a quit ends
// the player at once (the way out gives them a fraction of a second; the jobs here would take
// seconds, or never end), and a setting changed just before is on disk.
TEST_P(QuitWhileBusy, EndsAtOnceWithTheSettingsSaved)
{
    const auto [busy, asked] = GetParam();
    ASSERT_FALSE(playerOnBus());
    XServer server;
    if (server.display.isEmpty())
        GTEST_SKIP() << "needs Xvfb";
    QFile::remove(Settings::defaultFilePath());
    QFile::remove(QDir::homePath() + QStringLiteral("/.cache/us.tolvane.player/loudness.json"));

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("leased"));
    const QString file = busy == Busy::PeaksOfALongFile ? longFile
                         : busy == Busy::ScanOfABigFolder
                             ? bigFolder + QStringLiteral("/take 00000.wav")
                             : makeTone(folder, QStringLiteral("a take.wav"), 8);
    // The folder's first scan describes "b take", whose every read of the slow disk waits two
    // minutes, as on a hung network share.
    QProcessEnvironment environment = server.environment();
    const QString waiting = QDir(folder).filePath(QStringLiteral("waiting"));
    if (busy == Busy::BlockedInAnOpen) {
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOLVANE_SLOW_DISK));
        environment.insert(QStringLiteral("TOLVANE_SLOW_DIR"),
                           makeTone(folder, QStringLiteral("b take.wav"), 8));
        environment.insert(QStringLiteral("TOLVANE_SLOW_MS"), QStringLiteral("120000"));
        environment.insert(QStringLiteral("TOLVANE_SLOW_WAITING"), waiting);
    }

    RunningPlayer player(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), file, environment);
    ASSERT_TRUE(player.waitUntilOnBus());
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));
    if (busy == Busy::BlockedInAnOpen) {
        ASSERT_TRUE(waitFor([&] { return QFile::exists(waiting); }));
    }
    BusProbe probe(MprisService::serviceName, MprisService::objectPath);
    probe.set(playerInterface, QStringLiteral("LoopStatus"), QStringLiteral("Track"));

    XInput input(server.display);
    ASSERT_TRUE(input.isConnected());
    xcb_window_t window = XCB_NONE;
    ASSERT_TRUE(waitFor([&] { return (window = input.playerWindow()) != XCB_NONE; }));
    switch (asked) {
    case Asked::TerminationSignal:
        ASSERT_EQ(::kill(static_cast<pid_t>(player.pid()), SIGTERM), 0);
        break;
    case Asked::ControlQ:
        input.pressKey(window, 0x71, XCB_MOD_MASK_CONTROL); // q
        break;
    case Asked::WindowClose:
        input.closeWindow(window);
        break;
    }
    ASSERT_TRUE(player.exitedCleanly(3000));
    EXPECT_EQ(AppTest::storedOnDisk(QStringLiteral("repeat")), "true");
    // Stopped, not waited for: its loudness was never measured to the end.
    if (busy == Busy::PeaksOfALongFile) {
        EXPECT_FALSE(loudnessCacheFile().contains("three hours.mp3"));
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, QuitWhileBusy,
                         ::testing::Combine(::testing::Values(Busy::BlockedInAnOpen,
                                                              Busy::PeaksOfALongFile,
                                                              Busy::ScanOfABigFolder),
                                            ::testing::Values(Asked::TerminationSignal,
                                                              Asked::ControlQ, Asked::WindowClose)),
                         [](const ::testing::TestParamInfo<std::tuple<Busy, Asked>>& info) {
                             return nameOf(std::get<0>(info.param), std::get<1>(info.param));
                         });

#endif

} // namespace
