#include "mprisservice.h"
#include "recentfiles.h"

#include "oggcachename.h"
#include "oggdecodecache.h"
#include "oggdecoderprocess.h"
#include "settings.h"

#include "apptestsupport.h"
#include "bustestsupport.h"
#include "ogghelpertestsupport.h"
#include "signaltone.h"
#include "testenvironment.h"
#include "xservertestsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <signal.h>

#if TOLVANE_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

double seconds(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

QString metadata(const QString& key)
{
    return playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                      QStringLiteral("{{%1}}").arg(key)})
        .output;
}

bool playerOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        MprisService::serviceName);
}

// The real player, started offscreen as a user would start it with a file, under the test's
// HOME, bus and sound server.
class RunningPlayer {
public:
    RunningPlayer(const QString& program, const QString& file,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {file});
    }
    ~RunningPlayer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool waitUntilOnBus()
    {
        return waitFor([] { return playerOnBus(); }, 30000);
    }
    // Asks the player to quit over the bus, as a desktop shell's close button does.
    bool quit()
    {
        BusProbe probe(MprisService::serviceName, MprisService::objectPath);
        probe.call(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
        return exitedCleanly();
    }
    // True when the process ends by itself, normally and with status 0.
    bool exitedCleanly()
    {
        return ended() && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }
    // True once the process has ended, in whatever way.
    bool ended()
    {
        return waitFor([&] { return m_process.state() == QProcess::NotRunning; }, 30000);
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

QString makeTone(const QString& folder, const QString& name, double length)
{
    const QString path = QDir(folder).filePath(name);
    ToneSpec spec;
    spec.seconds = length;
    EXPECT_TRUE(writeTone(path, spec));
    return path;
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

#if TOLVANE_HAVE_XCB

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
// xcb hands every reply over to the caller, to be released with free().
struct XcbFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using XcbReplyPtr = std::unique_ptr<Reply, XcbFree>;

// Sends key presses and clicks to the player's window, as the X server would deliver them.
class XInput {
public:
    explicit XInput(const QString& display)
        : m_connection(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection.get()))
            m_connection.reset();
        else
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
    }

    bool isConnected() const { return m_connection != nullptr; }

    // The mapped top-level window of the player, or XCB_NONE.
    xcb_window_t playerWindow() const
    {
        xcb_connection_t* c = m_connection.get();
        const XcbReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
        if (!tree)
            return XCB_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const XcbReplyPtr<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]),
                                                nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            const XcbReplyPtr<xcb_get_property_reply_t> windowClass(xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                nullptr));
            if (!windowClass)
                continue;
            const QByteArray text(
                static_cast<const char*>(xcb_get_property_value(windowClass.get())),
                xcb_get_property_value_length(windowClass.get()));
            if (text.contains("tolvane"))
                return children[i];
        }
        return XCB_NONE;
    }

    int heightOf(xcb_window_t window) const
    {
        xcb_connection_t* c = m_connection.get();
        const XcbReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        return geometry ? geometry->height : 0;
    }

    // keysym: 0x66 is "f", 0xff57 End.
    void pressKey(xcb_window_t window, uint32_t keysym)
    {
        const xcb_keycode_t code = keycodeOf(keysym);
        ASSERT_NE(code, 0) << "no key for keysym " << keysym;
        for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = code;
            event.time = XCB_CURRENT_TIME;
            event.root = m_root;
            event.event = window;
            event.same_screen = 1;
            send(window, event);
        }
    }

    void click(xcb_window_t window, int x, int y)
    {
        for (const uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
            xcb_button_press_event_t event{};
            event.response_type = type;
            event.detail = 1;
            event.time = XCB_CURRENT_TIME;
            event.root = m_root;
            event.event = window;
            event.event_x = static_cast<int16_t>(x);
            event.event_y = static_cast<int16_t>(y);
            event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            event.same_screen = 1;
            send(window, event);
        }
    }

private:
    template <typename Event> void send(xcb_window_t window, const Event& event)
    {
        static_assert(sizeof(Event) == 32, "X events are 32 bytes");
        // No event mask: the event goes to the client that made the window.
        xcb_send_event(m_connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection.get());
    }

    xcb_keycode_t keycodeOf(uint32_t keysym) const
    {
        xcb_connection_t* c = m_connection.get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        const XcbReplyPtr<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr));
        if (!mapping)
            return 0;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int perCode = mapping->keysyms_per_keycode;
        for (int i = 0; i < count; ++i) {
            if (symbols[i * perCode] == keysym)
                return static_cast<xcb_keycode_t>(setup->min_keycode + i);
        }
        return 0;
    }

    std::unique_ptr<xcb_connection_t, XcbDisconnect> m_connection;
    xcb_window_t m_root = XCB_NONE;
};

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
    // The list takes the keyboard on the turn after it appears.
    QTest::qWait(300);
    input.pressKey(window, 0xff57); // End
    ASSERT_TRUE(waitFor(
        [] { return metadata(QStringLiteral("xesam:title")) == QLatin1String("tone 1000"); }));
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

#endif

} // namespace
