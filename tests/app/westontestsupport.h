#pragma once

#include "eventwait.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <unistd.h>

// A private Wayland compositor for one test: weston on its headless backend (no screen, no
// devices), with the test's input module (westontestinput.c) as its keyboard and pointer. Stopped
// when it goes. display is empty when it did not start.
class WestonCompositor {
public:
    explicit WestonCompositor(const QString& inputModule)
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString name = QStringLiteral("tolvane-wayland-%1").arg(::getpid());
        m_input = QDir(runtime).filePath(name + QStringLiteral(".input"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVANE_WESTON_INPUT"), m_input);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("weston"),
                        {QStringLiteral("--backend=headless-backend.so"),
                         QStringLiteral("--socket=") + name, QStringLiteral("--use-pixman"),
                         QStringLiteral("--width=1280"), QStringLiteral("--height=1024"),
                         QStringLiteral("--idle-time=0"), QStringLiteral("--no-config"),
                         QStringLiteral("--modules=") + inputModule,
                         QStringLiteral("--log=") + QDir(runtime).filePath(name + ".log")});
        if (!m_process.waitForStarted(10000))
            return;
        if (waitFor(
                [&] {
                    return QFileInfo::exists(QDir(runtime).filePath(name)) &&
                           QFileInfo::exists(m_input);
                },
                20000))
            display = name;
    }
    ~WestonCompositor()
    {
        m_socket.abort();
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // The environment of a program shown on this compositor through Qt's Wayland platform.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

    // One command of the input module, its answer ("ok", or what was asked for).
    QString ask(const QString& command)
    {
        if (m_socket.state() != QLocalSocket::ConnectedState) {
            m_socket.connectToServer(m_input);
            if (!m_socket.waitForConnected(5000))
                return {};
        }
        m_socket.write(command.toUtf8() + '\n');
        m_socket.flush();
        QByteArray line;
        while (!line.endsWith('\n')) {
            if (!m_socket.waitForReadyRead(5000))
                return {};
            line += m_socket.readAll();
        }
        return QString::fromUtf8(line).trimmed();
    }
    // Where the window with the keyboard focus is, and its size; invalid when none has it.
    QRect focusedWindow()
    {
        const QStringList parts = ask(QStringLiteral("focus")).split(u' ');
        if (parts.size() != 4)
            return {};
        return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    }
    // Presses the left button at `from`, drags to `to` in two steps and lets go, with pauses
    // for the client to answer (a move or resize begins with its request).
    void drag(const QPoint& from, const QPoint& to)
    {
        ask(QStringLiteral("move %1 %2").arg(from.x()).arg(from.y()));
        QTest::qWait(200);
        ask(QStringLiteral("press"));
        QTest::qWait(200);
        const QPoint start = from + QPoint(to.x() > from.x() ? 12 : 0, to.y() > from.y() ? 12 : 0);
        ask(QStringLiteral("move %1 %2").arg(start.x()).arg(start.y()));
        QTest::qWait(500);
        ask(QStringLiteral("move %1 %2").arg(to.x()).arg(to.y()));
        QTest::qWait(300);
        ask(QStringLiteral("release"));
    }

    QString display;

private:
    QProcess m_process;
    QString m_input;
    QLocalSocket m_socket;
};
