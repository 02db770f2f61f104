#include "apptestsupport.h"
#include "bustestsupport.h"
#include "screenreadertestsupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using namespace AccessibleTree;

const QString button = QStringLiteral("push button");

QString makeTake(const QString& folder, const QString& name, double seconds)
{
    return AppTest::writeTone(folder, name, seconds).toLocalFile();
}

// The player as a screen reader finds it over the bus: named, its controls named buttons that
// act when the reader presses them, the waveform a slider over the file's length.
TEST(ScreenReader, ReadsAndDrivesThePlayerOverTheBus)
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
    for (const char* label : {"info", "repeat (r)", "keep playback position (k)", "close",
                              "minimize", "menu", "show folder (f)"}) {
        const std::optional<Node> found = find(tree, button, QString::fromUtf8(label));
        ASSERT_TRUE(found) << label;
        EXPECT_TRUE(actions(*found).contains(QStringLiteral("Press"))) << label;
    }
    const std::optional<Node> slider =
        find(tree, QStringLiteral("slider"), QStringLiteral("position"));
    ASSERT_TRUE(slider);
    EXPECT_EQ(value(*slider, "minimum"), 0.0);
    EXPECT_NEAR(value(*slider, "maximum").value_or(0), 180, 0.01);

    // Pressed by the reader, repeat turns on, as the desktop's media controls see it.
    ASSERT_TRUE(reader.act(button, QStringLiteral("repeat (r)")));
    EXPECT_TRUE(waitFor(
        [] { return playerctl({QStringLiteral("loop")}).output == QLatin1String("Track"); }));
    // Setting the slider seeks.
    ASSERT_TRUE(reader.setValue(QStringLiteral("slider"), QStringLiteral("position"), 90));
    EXPECT_TRUE(reader.waitFor([](const Node& node) {
        return role(node) == QLatin1String("slider") && value(node).value_or(0) >= 90 &&
               value(node).value_or(0) < 100;
    }));
}

} // namespace
