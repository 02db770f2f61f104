#pragma once

#include <QByteArray>
#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// Keeps the player to one process per user. The first process listens on a local socket in
// the user's runtime folder ($XDG_RUNTIME_DIR, user-only access); a later process finds it
// there, sends its files over and quits once the first has taken them.
//
// A hand-off is one message per connection: a 4-byte big-endian length, then that many bytes
// of UTF-8 JSON {"files": ["file:///…", …], "activationToken": "…"}; file names keep their
// bytes percent-encoded, also bytes that are not UTF-8. The receiver accepts only a complete,
// well-formed message of at most maxMessageSize bytes from a peer of the same user id, within
// a few seconds, and answers it with the one byte 0x06 (ACK) before it acts on it; anything
// else closes the connection unanswered.
//
// A running instance that is busy (its GUI thread behind a burst of events) lets a new
// connection wait in the socket's backlog, or refuses it for now when the backlog is full; either
// way it is alive, and a later process waits for it (up to patience()) and never takes its socket.
// Only a socket that refuses connections outright is left over from a process that ended, and is
// taken over.
//
// GUI thread only (a second instance's calls block it while they wait, which is all it has to
// do then).
class SingleInstance : public QObject {
    Q_OBJECT

public:
    struct Message {
        QList<QUrl> files;       // local file URLs; empty: just bring the window forward
        QString activationToken; // XDG activation or startup-notification token, or empty
        bool operator==(const Message&) const = default;
    };

    // How a hand-off ended.
    enum class HandOff {
        Delivered,    // the running instance has the message
        InstanceGone, // it went away before it answered: nobody has the message
        NoAnswer,     // it is there but did not let this process in or answer within patience()
    };

    static constexpr qsizetype maxMessageSize = 64 * 1024;
    static constexpr char acknowledgement = 0x06;
    // Long enough for a busy but healthy running instance, whose GUI thread never reads or
    // decodes a file; a hung one is reported after it.
    static constexpr int defaultPatienceMs = 2000;

    // Listens (or looks) on socketPath; the default is the per-user path below.
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/us.tolvane.player.socket (Qt's runtime location when unset).
    static QString defaultSocketPath();

    // Becomes the first instance (true: now listening) or finds a running one (false). A
    // socket left behind by a process that died is taken over. Two processes starting at the
    // same moment are serialised by a lock file, so exactly one of them listens. A running
    // instance whose backlog stays full for patience() makes this false all the same, and the
    // hand-off then reports NoAnswer. May be called again after a hand-off found the running
    // instance gone.
    bool claim();
    bool isListening() const;

    // Second instance: sends the message to the running one and waits for its answer, up to
    // patience() for each of sending and answering.
    HandOff handOff(const Message& message);

    int patience() const { return m_patienceMs; }
    void setPatience(int milliseconds) { m_patienceMs = milliseconds; }

    static QByteArray encode(const Message& message);
    // The payload (after the length) decoded; absent when anything about it is wrong.
    static std::optional<Message> decode(const QByteArray& payload);

    // The activation token this process was started with, or empty.
    static QString startupActivationToken();

Q_SIGNALS:
    // A well-formed message from another process of this user arrived (and was answered).
    void messageReceived(const SingleInstance::Message& message);

private:
    // What a connection attempt found at the socket path.
    enum class Probe { Connected, Busy, Refused, Absent };
    Probe probe();
    bool listen();
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QString m_socketPath;
    QLockFile m_lock;
    int m_patienceMs = defaultPatienceMs;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<QLocalSocket> m_existing; // connected to the running instance, if any
};
