/*
 * Checks the application icon twice: as an object in this process, by its sizes and a few sampled
 * pixels, and as the property the running player's window carries on an X server. The second test
 * starts the real executable and polls xprop, since the window appears some time after the process
 * has started.
 */
#include "appicon.h"

#include "eventwait.h"
#include "xservertestsupport.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

TEST(AppIcon, IsDrawnAtEverySizeFromTheCompiledInFile)
{
    const QIcon icon = AppIcon::icon();
    ASSERT_FALSE(icon.isNull());
    // Compared as a list, so the icon has to report its sizes in the same order as AppIcon::sizes.
    QList<QSize> expected;
    for (const int size : AppIcon::sizes)
        expected.append(QSize(size, size));
    EXPECT_EQ(icon.availableSizes(), expected);

    // The dark rounded face with light bars, on a transparent ground.
    const QImage image = icon.pixmap(128, 128).toImage();
    ASSERT_EQ(image.size(), QSize(128, 128));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
    // Top centre, on the face above the bars; the corner sampled before lies outside the rounding.
    const QColor face = image.pixelColor(64, 14);
    EXPECT_EQ(face.alpha(), 255);
    EXPECT_LT(face.lightnessF(), 0.25);
    const QColor bar = image.pixelColor(22, 64);
    EXPECT_GT(bar.lightnessF(), 0.8);
}

QString windowIconProperty(const XServer& server)
{
    // Without -len xprop shows only the first few hundred kilobytes.
    return server.output(QStringLiteral("xprop"),
                         {QStringLiteral("-len"), QStringLiteral("100000000"),
                          QStringLiteral("-name"), QStringLiteral("tolvane player"),
                          QStringLiteral("_NET_WM_ICON")});
}

TEST(AppIcon, TheRunningPlayersWindowCarriesItForTheWindowManager)
{
    XServer server;
    ASSERT_FALSE(server.display.isEmpty()) << "Xvfb did not start";

    QProcess player;
    player.setProcessEnvironment(server.environment());
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The player of the build tree, as a developer starts it: nothing installed.
    player.start(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), {});
    ASSERT_TRUE(player.waitForStarted(10000));

    QString property;
    EXPECT_TRUE(waitFor(
        [&] {
            // Kept outside the lambda, so that the last output serves both the failure message and
            // the size checks below.
            property = windowIconProperty(server);
            return property.contains(QStringLiteral("Icon ("));
        },
        20000))
        << property.left(300).toStdString();
    // Both placeholders take the same number: a size of 32 is looked for as "Icon (32 x 32)".
    for (const int size : AppIcon::sizes)
        EXPECT_TRUE(property.contains(QStringLiteral("Icon (%1 x %1)").arg(size))) << size;

    player.terminate();
    EXPECT_TRUE(player.waitForFinished(20000));
}

} // namespace
