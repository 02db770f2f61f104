#include "eventwait.h"
#include "signaltone.h"
#include "testenvironment.h"
#include "xservertestsupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Started with no sound server to play on, the player plays silently: it says so once on
// standard error, and its window title carries the hint while the server is missing.
TEST(SoundServerHint, APlayerWithoutASoundServerSaysSoOnceAndInItsTitle)
{
    XServer server;
    ASSERT_FALSE(server.display.isEmpty()) << "Xvfb did not start";
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("hint"));
    const QString first = folder + QStringLiteral("/take 1.wav");
    ToneSpec spec;
    spec.seconds = 30;
    ASSERT_TRUE(writeTone(first, spec));

    QProcessEnvironment environment = server.environment();
    environment.insert(QStringLiteral("PULSE_SERVER"),
                       QStringLiteral("unix:") + folder + QStringLiteral("/no-server"));
    environment.remove(QStringLiteral("TOLVANE_AUDIO_OUTPUT"));
    // Its own runtime folder: no other player takes the file from it.
    const QString runtime = TestEnvironment::makeFolder(QStringLiteral("hint-runtime"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess player;
    player.setProcessEnvironment(environment);
    player.start(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), {first});
    ASSERT_TRUE(player.waitForStarted(10000));

    const auto titled = [&](const QString& title) {
        return !server
                    .output(QStringLiteral("xprop"),
                            {QStringLiteral("-name"), title, QStringLiteral("WM_NAME")})
                    .isEmpty();
    };
    EXPECT_TRUE(waitFor([&] { return titled(QStringLiteral("take 1 (no sound server)")); }, 20000));

    player.terminate();
    EXPECT_TRUE(player.waitForFinished(20000));
    const QString errors = QString::fromLocal8Bit(player.readAllStandardError());
    EXPECT_EQ(errors.count(QStringLiteral("no sound server answers")), 1) << errors.toStdString();
}

} // namespace
