#pragma once

#include "eventwait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include <functional>

struct ChildResult {
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output, trimmed
    QString errors;
};

// Runs a program to its end while this process keeps serving its event loop (the program may
// be talking to this process over the bus). A program still running after the time is killed.
inline ChildResult runChild(const QString& program, const QStringList& args,
                            int milliseconds = 30000)
{
    ChildResult result;
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return result;
    result.finished =
        waitFor([&] { return process.state() == QProcess::NotRunning; }, milliseconds);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return result;
}

// The real MPRIS client, pointed at the player.
inline ChildResult playerctl(const QStringList& args)
{
    return runChild(QStringLiteral("playerctl"),
                    QStringList{QStringLiteral("--player=tolvane")} + args);
}

// A stream of the sound server as `pactl list sink-inputs` shows it.
struct SinkInput {
    int index = -1;
    QString name;           // its media.name
    int volumePercent = -1; // of the first channel
};

inline QList<SinkInput> sinkInputs()
{
    const ChildResult listed =
        runChild(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    QList<SinkInput> inputs;
    static const QRegularExpression header(QStringLiteral(R"(^Sink Input #(\d+))"));
    static const QRegularExpression volume(QStringLiteral(R"(^\s*Volume:[^/]*/\s*(\d+)%)"));
    static const QRegularExpression name(QStringLiteral(R"x(^\s*media\.name = "(.*)"$)x"));
    for (const QString& line : listed.output.split(u'\n')) {
        if (const QRegularExpressionMatch m = header.match(line); m.hasMatch()) {
            inputs.append(SinkInput{m.captured(1).toInt(), {}, -1});
        } else if (inputs.isEmpty()) {
            continue;
        } else if (const QRegularExpressionMatch v = volume.match(line); v.hasMatch()) {
            inputs.last().volumePercent = v.captured(1).toInt();
        } else if (const QRegularExpressionMatch n = name.match(line); n.hasMatch()) {
            inputs.last().name = n.captured(1);
        }
    }
    return inputs;
}

// The stream of that media.name, or one with index -1.
inline SinkInput sinkInput(const QString& name)
{
    for (const SinkInput& input : sinkInputs()) {
        if (input.name == name)
            return input;
    }
    return {};
}

// A client of its own on the session bus: calls the player's object and records what it
// signals. Calls return once answered, with the event loop served meanwhile.
class BusProbe : public QObject {
    Q_OBJECT

public:
    BusProbe(QString service, QString path)
        : m_bus(
              QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("probe"))),
          m_service(std::move(service)), m_path(std::move(path))
    {
        m_bus.connect(m_service, m_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(noteProperties(QString, QVariantMap, QStringList)));
        m_bus.connect(m_service, m_path, QStringLiteral("org.mpris.MediaPlayer2.Player"),
                      QStringLiteral("Seeked"), this, SLOT(noteSeeked(qlonglong)));
    }
    ~BusProbe() override { QDBusConnection::disconnectFromBus(QStringLiteral("probe")); }

    QDBusMessage call(const QString& interface, const QString& method,
                      const QList<QVariant>& args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, m_path, interface, method);
        message.setArguments(args);
        QDBusPendingCall pending = m_bus.asyncCall(message, 20000);
        waitFor([&] { return pending.isFinished(); }, 25000);
        // Signals sent before the answer arrive before it: let their deliveries run.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return pending.reply();
    }
    QVariant get(const QString& interface, const QString& property)
    {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {interface, property});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QDBusMessage set(const QString& interface, const QString& property, const QVariant& value)
    {
        return call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                    {interface, property, QVariant::fromValue(QDBusVariant(value))});
    }
    // A round trip: every signal sent before it has been recorded when it returns.
    void sync() { get(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity")); }
    // Forgets what was recorded up to now, including signals still on their way.
    void clear()
    {
        sync();
        changes.clear();
        seeked.clear();
    }

    // Changed properties of the player interface, one map per PropertiesChanged.
    QList<QVariantMap> changes;
    QList<qlonglong> seeked;

private Q_SLOTS:
    void noteProperties(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface == QLatin1String("org.mpris.MediaPlayer2.Player"))
            changes.append(changed);
    }
    void noteSeeked(qlonglong position) { seeked.append(position); }

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
};
