#pragma once

#include "screenreader.h"
#include "xservertestsupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

#include <signal.h>

// The real player shown on a private X server of its own, as a screen-reader user runs it: with
// files, under the test's HOME, session bus, accessibility bus and sound server, and a
// ScreenReader reading it over the bus. Ended with SIGTERM (as a logout ends it) when it goes.
//
//   PlayerOnScreen player({file});
//   ASSERT_TRUE(player.isOnBus());
//   player.reader().waitFor(QStringLiteral("push button"), QStringLiteral("info"));
class PlayerOnScreen {
public:
    explicit PlayerOnScreen(const QStringList& arguments,
                            const QProcessEnvironment& extra = QProcessEnvironment())
        : m_server(std::make_unique<XServer>())
    {
        if (m_server->display.isEmpty())
            return;
        QProcessEnvironment environment = m_server->environment();
        for (const QString& key : extra.keys())
            environment.insert(key, extra.value(key));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TOLVANE_PLAYER_EXECUTABLE), arguments);
        if (m_process.waitForStarted(10000))
            m_reader = std::make_unique<ScreenReader>(QStringLiteral("pid:%1").arg(pid()));
    }
    ~PlayerOnScreen()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(pid()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // True when there is an X server and the player started on it.
    bool started() const { return m_reader != nullptr; }
    // Waits until the player's window is on the accessibility bus.
    bool isOnBus() const
    {
        return started() &&
               m_reader
                   ->waitFor([](const AccessibleTree::Node& node) {
                       return AccessibleTree::role(node) == QLatin1String("application") &&
                              !AccessibleTree::children(node).isEmpty();
                   })
                   .has_value();
    }
    const ScreenReader& reader() const { return *m_reader; }
    const XServer& server() const { return *m_server; }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

private:
    std::unique_ptr<XServer> m_server;
    QProcess m_process;
    std::unique_ptr<ScreenReader> m_reader;
};
