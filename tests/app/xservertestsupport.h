#pragma once

#include "eventwait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// A private X server (Xvfb, no window manager, no compositor) for one test; stopped when it
// goes. display is empty when it did not start.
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

    // The environment of a program shown on this server through Qt's X11 platform.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // What a program prints when run against this server; empty when it fails.
    QString output(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return {};
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    // The colour on the screen at (x, y), as "r,g,b" from 0 to 255; empty when unknown.
    QString pixel(int x, int y) const
    {
        const QString text = output(
            QStringLiteral("import"),
            {QStringLiteral("-display"), display, QStringLiteral("-window"), QStringLiteral("root"),
             QStringLiteral("-crop"), QStringLiteral("1x1+%1+%2").arg(x).arg(y),
             QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("txt:-")});
        // "0,0: (14,14,15)  #0E0E0F  srgb(14,14,15)"
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral(R"(\(\s*(\d+),\s*(\d+),\s*(\d+))"))
                .match(text.section(u'\n', 1));
        if (!match.hasMatch())
            return {};
        return match.captured(1) + u',' + match.captured(2) + u',' + match.captured(3);
    }

    QString display;

private:
    QProcess m_process;
};
