#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a session logout, a kill, a closed terminal) into an
// ordinary quit of the event loop, so that the way out saves the position and closes the
// sound-server connection in order. One per process, created after the application object.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    static void handle(int signal);
    QSocketNotifier* m_notifier = nullptr;
};
