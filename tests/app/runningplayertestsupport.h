#pragma once

#include "mprisservice.h"

#include "bustestsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// The real player as a process of its own, for the end-to-end tests.

// One metadata value of the running player, as playerctl prints it.
inline QString metadata(const QString& key)
{
    return playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                      QStringLiteral("{{%1}}").arg(key)})
        .output;
}

inline bool playerOnBus()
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
    // True when the process ends by itself within the time, normally and with status 0.
    bool exitedCleanly(int milliseconds = 30000)
    {
        return ended(milliseconds) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }
    // True once the process has ended, in whatever way.
    bool ended(int milliseconds = 30000)
    {
        return waitFor([&] { return m_process.state() == QProcess::NotRunning; }, milliseconds);
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};
