#include "apptestsupport.h"
#include "bustestsupport.h"
#include "screenreadertestsupport.h"
#include "xinputtestsupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

// The real player read and driven over the real AT-SPI bus, as a screen reader does, for
// everything a sighted user sees: the window, its controls and their states, the popups while
// they are open, the empty state and its error, and the keyboard's way through the controls.
namespace {

using namespace AccessibleTree;

const QString button = QStringLiteral("push button");
const QString checkBox = QStringLiteral("check box");

QString makeTake(const QString& folder, const QString& name, double seconds)
{
    return AppTest::writeTone(folder, name, seconds).toLocalFile();
}

Match roleAndName(const QString& role, const QString& name)
{
    return [=](const Node& node) {
        return AccessibleTree::role(node) == role && AccessibleTree::name(node) == name;
    };
}

Match named(const QString& name)
{
    return [=](const Node& node) { return AccessibleTree::name(node) == name; };
}

// Each test starts the player with the settings of a first run (repeat and keep position off).
class ScreenReading : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(Settings::defaultFilePath()); }
};

// The application's direct children: its windows and the popups open now.
QStringList windows(const Node& tree)
{
    QStringList shown;
    for (const Node& child : children(tree))
        shown.append(role(child) + QLatin1Char(' ') + name(child));
    return shown;
}

TEST_F(ScreenReading, ReadsTheWindowItsControlsAndTheirStates)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("screen reader"));
    PlayerOnScreen player({makeTake(folder, QStringLiteral("take.wav"), 180)});
    if (!player.started())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(player.isOnBus());
    const ScreenReader& reader = player.reader();
    ASSERT_TRUE(reader.waitFor(QStringLiteral("slider"), QStringLiteral("position")));

    const Node tree = reader.tree();
    EXPECT_EQ(role(tree), QStringLiteral("application"));
    EXPECT_EQ(name(tree), QStringLiteral("tolvane player"));
    // The window is a frame named after its title, the file's.
    EXPECT_EQ(windows(tree), QStringList{QStringLiteral("frame take")});
    for (const char* label : {"info", "close", "minimize", "menu", "show folder (f)"}) {
        const std::optional<Node> found = find(tree, button, QString::fromUtf8(label));
        ASSERT_TRUE(found) << label;
        EXPECT_TRUE(actions(*found).contains(QStringLiteral("Press"))) << label;
    }
    // The toggles: check boxes, not checked while off.
    for (const char* label : {"repeat (r)", "keep playback position (k)"}) {
        const std::optional<Node> found = find(tree, checkBox, QString::fromUtf8(label));
        ASSERT_TRUE(found) << label;
        EXPECT_FALSE(hasState(*found, QStringLiteral("checked"))) << label;
    }
    const std::optional<Node> slider =
        find(tree, QStringLiteral("slider"), QStringLiteral("position"));
    ASSERT_TRUE(slider);
    EXPECT_EQ(value(*slider, "minimum"), 0.0);
    EXPECT_NEAR(value(*slider, "maximum").value_or(0), 180, 0.01);

    // The reader's toggle turns repeat on: checked on the bus, Track for the media controls.
    ASSERT_TRUE(reader.act(checkBox, QStringLiteral("repeat (r)"), QStringLiteral("Toggle")));
    EXPECT_TRUE(reader.waitFor([](const Node& node) {
        return name(node) == QLatin1String("repeat (r)") &&
               hasState(node, QStringLiteral("checked"));
    }));
    EXPECT_EQ(playerctl({QStringLiteral("loop")}).output, QStringLiteral("Track"));
    ASSERT_TRUE(reader.act(checkBox, QStringLiteral("keep playback position (k)"),
                           QStringLiteral("Toggle")));
    EXPECT_TRUE(reader.waitFor([](const Node& node) {
        return name(node) == QLatin1String("keep playback position (k)") &&
               hasState(node, QStringLiteral("checked"));
    }));

    // Setting the slider seeks; its text says where, in the time's own words.
    ASSERT_TRUE(playerctl({QStringLiteral("pause")}).exitCode == 0);
    ASSERT_TRUE(reader.setValue(QStringLiteral("slider"), QStringLiteral("position"), 65.2));
    const std::optional<Node> moved = reader.waitFor([](const Node& node) {
        return role(node) == QLatin1String("slider") && text(node) == QLatin1String("1:05 of 3:00");
    });
    ASSERT_TRUE(moved);
    EXPECT_NEAR(value(*moved).value_or(0), 65.2, 0.1);
    EXPECT_TRUE(reader.waitFor(QStringLiteral("label"), QStringLiteral("1:05 / 3:00")));
}

// Two takes of one name: the title row, the window and the media controls give the extension.
TEST_F(ScreenReading, TwoTakesOfOneNameAreToldApartByTheirExtension)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("two takes"));
    const QString wav = makeTake(folder, QStringLiteral("take.wav"), 30);
    makeTake(folder, QStringLiteral("take.aiff"), 30);
    PlayerOnScreen player({wav});
    if (!player.started())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(player.isOnBus());
    EXPECT_TRUE(player.reader().waitFor(QStringLiteral("frame"), QStringLiteral("take.wav")));
    EXPECT_TRUE(player.reader().waitFor(QStringLiteral("label"), QStringLiteral("take.wav")));
    EXPECT_TRUE(waitFor([] {
        return playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                          QStringLiteral("{{xesam:title}}")})
                   .output == QLatin1String("take.wav");
    }));
}

TEST_F(ScreenReading, ThePopupsAreOnTheBusWhileTheyAreOpenAndTheirButtonsPress)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("popups"));
    PlayerOnScreen player({makeTake(folder, QStringLiteral("take.wav"), 30)});
    if (!player.started())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(player.isOnBus());
    const ScreenReader& reader = player.reader();
    ASSERT_TRUE(reader.waitFor(button, QStringLiteral("info")));

    // The info popup: a dialog with the name, the site, the button and the shortcut list, each
    // row read once as keys and what they do.
    ASSERT_TRUE(reader.act(button, QStringLiteral("info")));
    const std::optional<Node> info =
        reader.waitFor(QStringLiteral("dialog"), QStringLiteral("info"));
    ASSERT_TRUE(info);
    for (const char* row : {"tolvane player", "pellamoor.com", "space: play / pause",
                            "return: back to start and play", "f: folder list on / off",
                            "ctrl+w  ctrl+q: quit", "click / drag: seek on the waveform"})
        EXPECT_TRUE(find(*info, named(QString::fromUtf8(row)))) << row;
    EXPECT_FALSE(find(*info, named(QStringLiteral("play / pause"))));

    // Pressed, "make default audio player" runs its command: here, with no desktop entry of the
    // player installed, it fails, and says so in an alert on the bus, which the reader closes.
    // (The window's notice banner is an alert too, hidden while it has nothing to tell.)
    ASSERT_TRUE(reader.act(button, QStringLiteral("make default audio player")));
    const auto shownAlert = [](const Node& node) {
        return role(node) == QLatin1String("alert") && hasState(node, QStringLiteral("showing"));
    };
    const std::optional<Node> alert = reader.waitFor(shownAlert);
    ASSERT_TRUE(alert);
    EXPECT_EQ(name(*alert), QStringLiteral("some formats couldn't be set"));
    ASSERT_TRUE(find(*alert, roleAndName(button, QStringLiteral("ok"))));
    ASSERT_TRUE(reader.act(button, QStringLiteral("ok")));
    ASSERT_TRUE(reader.waitFor(
        [&](const Node& node) {
            return role(node) == QLatin1String("application") && !find(node, shownAlert);
        },
        10000));

    // The menu, opened from its button, lists its items while open, and they press.
    ASSERT_TRUE(reader.act(button, QStringLiteral("menu")));
    const std::optional<Node> menu =
        reader.waitFor(QStringLiteral("popup menu"), QStringLiteral("menu"));
    ASSERT_TRUE(menu);
    for (const char* item : {"about tolvane player", "make default audio player",
                             "hide tolvane player", "quit tolvane player", "open\u2026", "close",
                             "move to trash", "undo move to trash", "minimize"})
        EXPECT_TRUE(find(*menu, roleAndName(QStringLiteral("menu item"), QString::fromUtf8(item))))
            << item;
    ASSERT_TRUE(reader.act(QStringLiteral("menu item"), QStringLiteral("about tolvane player")));
    ASSERT_TRUE(reader.waitFor(QStringLiteral("dialog"), QStringLiteral("info")));
    EXPECT_EQ(windows(reader.tree()),
              (QStringList{QStringLiteral("frame take"), QStringLiteral("dialog info")}))
        << "the menu went, the info popup came";
}

TEST_F(ScreenReading, TheEmptyWindowReadsItsInvitationOrTheErrorAndOpensAFile)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("empty"));
    const QString take = makeTake(folder, QStringLiteral("first take.wav"), 30);
    const QString bogus = QDir(folder).filePath(QStringLiteral("notes.wav"));
    ASSERT_TRUE(TestEnvironment::writeFile(bogus, "not audio"));
    PlayerOnScreen player({take});
    if (!player.started())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(player.isOnBus());
    const ScreenReader& reader = player.reader();
    ASSERT_TRUE(reader.waitFor(QStringLiteral("frame"), QStringLiteral("first take")));

    // A file that cannot be played: the window names no file, and the error is read where the
    // empty window shows it, with the way to open another.
    // (playerctl reports the player's refusal of the file.)
    playerctl({QStringLiteral("open"), QUrl::fromLocalFile(bogus).toString(QUrl::FullyEncoded)});
    const std::optional<Node> error =
        reader.waitFor(button, QStringLiteral("can't play \u201Cnotes.wav\u201D"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(hasState(*error, QStringLiteral("showing")));
    EXPECT_EQ(description(*error), QStringLiteral("or click to open"));
    EXPECT_TRUE(actions(*error).contains(QStringLiteral("open")));
    EXPECT_EQ(windows(reader.tree()), QStringList{QStringLiteral("frame tolvane player")});

    // Its "open" action opens the open dialog.
    ASSERT_TRUE(reader.act(button, QStringLiteral("can't play \u201Cnotes.wav\u201D"),
                           QStringLiteral("open")));
    const std::optional<Node> dialog =
        reader.waitFor(QStringLiteral("dialog"), QStringLiteral("open"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(reader.act(button, QStringLiteral("cancel")));
    EXPECT_TRUE(reader.waitFor([](const Node& node) {
        return role(node) == QLatin1String("application") &&
               windows(node) == QStringList{QStringLiteral("frame tolvane player")};
    }));
}

TEST_F(ScreenReading, ANewWindowInvitesADrop)
{
    PlayerOnScreen player({});
    if (!player.started())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(player.isOnBus());
    const std::optional<Node> invitation =
        player.reader().waitFor(button, QStringLiteral("drop an audio file"));
    ASSERT_TRUE(invitation);
    EXPECT_EQ(description(*invitation), QStringLiteral("or click to open"));
    EXPECT_EQ(actions(*invitation), (QStringList{QStringLiteral("Press"), QStringLiteral("open")}));
    // The keyboard starts there.
    EXPECT_TRUE(hasState(*invitation, QStringLiteral("focused")));
}

#if TOLVANE_HAVE_XCB

constexpr uint32_t tabKey = 0xff09;
constexpr uint32_t spaceKey = 0x20;
constexpr uint32_t returnKey = 0xff0d;

// The name of the control that has the keyboard focus now; empty when none has. (The
// containers of a focused control read focused too, and so does a table's current cell
// whether or not the table has the focus: a control is what takes focus.)
QString focusedName(const ScreenReader& reader)
{
    const std::optional<Node> focused = find(reader.tree(), [](const Node& node) {
        return hasState(node, QStringLiteral("focused")) &&
               hasState(node, QStringLiteral("focusable")) &&
               role(node) != QLatin1String("table cell");
    });
    return focused ? name(*focused) : QString();
}

TEST_F(ScreenReading, TabAndShiftTabGoThroughEveryControlWithARingAndTheKeysStayThePlayers)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_SINK"))
        GTEST_SKIP() << "needs the sound server of scripts/test";
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("focus"));
    PlayerOnScreen player({makeTake(folder, QStringLiteral("a.wav"), 60),
                           makeTake(folder, QStringLiteral("b.wav"), 60)});
    if (!player.started())
        GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(player.isOnBus());
    const ScreenReader& reader = player.reader();
    XInput input(player.server().display);
    ASSERT_TRUE(input.isConnected());
    xcb_window_t window = XCB_NONE;
    ASSERT_TRUE(waitFor([&] { return (window = input.playerWindow()) != XCB_NONE; }));
    ASSERT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));

    // With the folder list hidden the waveform has the keyboard.
    ASSERT_TRUE(waitFor([&] { return focusedName(reader) == QLatin1String("position"); }));
    const QStringList order{QStringLiteral("show folder (f)"),
                            QStringLiteral("close"),
                            QStringLiteral("minimize"),
                            QStringLiteral("menu"),
                            QStringLiteral("info"),
                            QStringLiteral("repeat (r)"),
                            QStringLiteral("keep playback position (k)"),
                            QStringLiteral("position")};
    for (const QString& next : order) {
        input.pressKey(window, tabKey);
        EXPECT_TRUE(waitFor([&] { return focusedName(reader) == next; }))
            << "tab to " << next.toStdString() << ", at " << focusedName(reader).toStdString();
    }
    // Backwards.
    for (qsizetype i = order.size() - 2; i >= order.size() - 4; --i) {
        input.pressKey(window, tabKey, XCB_MOD_MASK_SHIFT);
        EXPECT_TRUE(waitFor([&] { return focusedName(reader) == order[i]; }))
            << "shift+tab to " << order[i].toStdString();
    }
    ASSERT_EQ(focusedName(reader), QStringLiteral("info"));

    // The ring around the focused button: the focus colour just outside its edge.
    const std::optional<Node> info =
        find(reader.tree(), roleAndName(button, QStringLiteral("info")));
    ASSERT_TRUE(info);
    const QRect box = extents(*info);
    ASSERT_FALSE(box.isEmpty());
    const QString ring = player.server().pixel(box.left(), box.center().y());
    input.pressKey(window, tabKey);
    ASSERT_TRUE(waitFor([&] { return focusedName(reader) == QLatin1String("repeat (r)"); }));
    EXPECT_TRUE(waitFor([&] {
        return player.server().pixel(box.left(), box.center().y()) != ring;
    })) << "the ring left the info button";

    // Focus on a toggle: space still plays and pauses, it does not press the toggle; return
    // still goes back to the start.
    const QString loop = playerctl({QStringLiteral("loop")}).output;
    input.pressKey(window, spaceKey);
    EXPECT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Paused"); }));
    EXPECT_EQ(playerctl({QStringLiteral("loop")}).output, loop);
    ASSERT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("20")}).exitCode, 0);
    input.pressKey(window, returnKey);
    EXPECT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("status")}).output == QLatin1String("Playing"); }));
    EXPECT_LT(playerctl({QStringLiteral("position")}).output.toDouble(), 5);
    EXPECT_EQ(focusedName(reader).toStdString(), "repeat (r)");

    // The folder list joins the order after the chevron, and Tab leaves it again.
    input.pressKey(window, 0x66); // f
    ASSERT_TRUE(waitFor([&] { return focusedName(reader) == QLatin1String("folder list"); }))
        << "at " << focusedName(reader).toStdString();
    for (const auto& [modifiers, next] :
         {std::pair{uint16_t(XCB_MOD_MASK_SHIFT), QStringLiteral("hide folder (f)")},
          std::pair{uint16_t(0), QStringLiteral("folder list")},
          std::pair{uint16_t(0), QStringLiteral("close")}}) {
        input.pressKey(window, tabKey, modifiers);
        EXPECT_TRUE(waitFor([&] { return focusedName(reader) == next; }))
            << "to " << next.toStdString() << ", at " << focusedName(reader).toStdString();
    }
}

// Level matching and the loop region, shown by a mark and a shade, are read with the time.
// Waits until the player shown is on the bus with its position slider and its window takes
// keys; window is set to it.
void awaitKeys(const PlayerOnScreen& player, XInput& input, xcb_window_t& window)
{
    ASSERT_TRUE(player.isOnBus());
    ASSERT_TRUE(waitFor([&] { return (window = input.playerWindow()) != XCB_NONE; }));
    ASSERT_TRUE(player.reader().waitFor(QStringLiteral("slider"), QStringLiteral("position")));
}

TEST_F(ScreenReading, TheTimeLabelReadsLevelMatchingAndTheLoopRegion)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("time label"));
    PlayerOnScreen player({makeTake(folder, QStringLiteral("take.wav"), 60)});
    if (!player.started())
        GTEST_SKIP() << "needs Xvfb";
    const ScreenReader& reader = player.reader();
    XInput input(player.server().display);
    xcb_window_t window = XCB_NONE;
    ASSERT_NO_FATAL_FAILURE(awaitKeys(player, input, window));
    ASSERT_EQ(playerctl({QStringLiteral("pause")}).exitCode, 0);

    // Each key's change, as the label reads it.
    auto reads = [&](const QString& expected) {
        if (reader.waitFor([&](const Node& node) {
                return role(node) == QLatin1String("label") && name(node) == expected;
            }))
            return true;
        const std::optional<Node> time = find(reader.tree(), [](const Node& node) {
            return role(node) == QLatin1String("label") &&
                   name(node).contains(QLatin1String(" / "));
        });
        ADD_FAILURE() << "the label reads " << (time ? name(*time) : QString()).toStdString();
        return false;
    };
    ASSERT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("12")}).exitCode, 0);
    ASSERT_TRUE(reads(QStringLiteral("0:12 / 1:00")));
    input.pressKey(window, 0x6c); // l
    EXPECT_TRUE(reads(QStringLiteral("0:12 / 1:00, level matching on")));
    input.pressKey(window, 0x5b); // [
    EXPECT_TRUE(reads(QStringLiteral("0:12 / 1:00, level matching on, loop 0:12 \u2013 1:00")));
    ASSERT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("20")}).exitCode, 0);
    input.pressKey(window, 0x5d); // ]
    EXPECT_TRUE(reads(QStringLiteral("0:20 / 1:00, level matching on, loop 0:12 \u2013 0:20")));
    input.pressKey(window, 0x6c); // l
    EXPECT_TRUE(reads(QStringLiteral("0:20 / 1:00, loop 0:12 \u2013 0:20")));
}

// The spectrogram key changes what the position slider shows; a screen reader hears it in the
// slider's description, and hears it go.
TEST_F(ScreenReading, ThePositionSliderSaysWhenItShowsTheSpectrogram)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("spectrogram reading"));
    PlayerOnScreen player({makeTake(folder, QStringLiteral("take.wav"), 20)});
    if (!player.started())
        GTEST_SKIP() << "needs Xvfb";
    const ScreenReader& reader = player.reader();
    XInput input(player.server().display);
    xcb_window_t window = XCB_NONE;
    ASSERT_NO_FATAL_FAILURE(awaitKeys(player, input, window));
    const auto sliderDescribed = [&](const QString& expected) {
        return reader.waitFor([&](const Node& node) {
            return role(node) == QLatin1String("slider") &&
                   name(node) == QLatin1String("position") && description(node) == expected;
        });
    };
    ASSERT_TRUE(sliderDescribed(QString()));
    input.pressKey(window, 0x73); // s
    EXPECT_TRUE(sliderDescribed(QStringLiteral("spectrogram")));
    input.pressKey(window, 0x73); // s
    EXPECT_TRUE(sliderDescribed(QString()));
}

#endif

} // namespace
