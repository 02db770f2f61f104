#include "appicon.h"

#include "eventwait.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

TEST(AppIcon, IsDrawnAtEverySizeFromTheCompiledInFile)
{
    const QIcon icon = AppIcon::icon();
    ASSERT_FALSE(icon.isNull());
    QList<QSize> expected;
    for (const int size : AppIcon::sizes)
        expected.append(QSize(size, size));
    EXPECT_EQ(icon.availableSizes(), expected);

    // The dark rounded face with light bars, on a transparent ground.
    const QImage image = icon.pixmap(128, 128).toImage();
    ASSERT_EQ(image.size(), QSize(128, 128));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
    const QColor face = image.pixelColor(64, 14);
    EXPECT_EQ(face.alpha(), 255);
    EXPECT_LT(face.lightnessF(), 0.25);
    const QColor bar = image.pixelColor(22, 64);
    EXPECT_GT(bar.lightnessF(), 0.8);
}

// A private X server for one test; stopped when it goes.
class XServer {
public:
    XServer()
    {
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_process.waitForStarted(10000))
            return;
        // The server writes its display number once it accepts clients.
        waitFor([&] { return m_process.canReadLine(); }, 20000);
        const QByteArray number = m_process.readLine().trimmed();
        if (!number.isEmpty())
            display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~XServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString display;

private:
    QProcess m_process;
};

QString windowIconProperty(const QString& display)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                // Without -len xprop shows only the first few hundred kilobytes.
                {QStringLiteral("-len"), QStringLiteral("100000000"), QStringLiteral("-display"),
                 display, QStringLiteral("-name"), QStringLiteral("tolvane player"),
                 QStringLiteral("_NET_WM_ICON")});
    if (!xprop.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

TEST(AppIcon, TheRunningPlayersWindowCarriesItForTheWindowManager)
{
    XServer server;
    ASSERT_FALSE(server.display.isEmpty()) << "Xvfb did not start";

    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TOLVANE_AUDIO_OUTPUT"), QStringLiteral("null"));
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The player of the build tree, as a developer starts it: nothing installed.
    player.start(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), {});
    ASSERT_TRUE(player.waitForStarted(10000));

    QString property;
    EXPECT_TRUE(waitFor(
        [&] {
            property = windowIconProperty(server.display);
            return property.contains(QStringLiteral("Icon ("));
        },
        20000))
        << property.left(300).toStdString();
    for (const int size : AppIcon::sizes)
        EXPECT_TRUE(property.contains(QStringLiteral("Icon (%1 x %1)").arg(size))) << size;

    player.terminate();
    EXPECT_TRUE(player.waitForFinished(20000));
}

} // namespace
