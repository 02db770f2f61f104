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
// there, sends its files over and quits.
//
// A hand-off is one message per connection: a 4-byte big-endian length, then that many bytes
// of UTF-8 JSON {"files": ["file:///…", …], "activationToken": "…"}. The receiver accepts
// only a complete, well-formed message of at most maxMessageSize bytes from a peer of the same
// user id, within a few seconds; anything else closes the connection unread.
//
// GUI thread only.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    struct Message {
        QList<QUrl> files;       // local file URLs; empty: just bring the window forward
        QString activationToken; // XDG activation or startup-notification token, or empty
        bool operator==(const Message&) const = default;
    };

    static constexpr qsizetype maxMessageSize = 64 * 1024;

    // Listens (or looks) on socketPath; the default is the per-user path below.
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/us.tolvane.player.socket (Qt's runtime location when unset).
    static QString defaultSocketPath();

    // Becomes the first instance (true: now listening) or finds a running one (false). A
    // socket left behind by a process that died is taken over. Two processes starting at the
    // same moment are serialised by a lock file, so exactly one of them listens.
    bool claim();
    bool isListening() const;

    // Second instance: sends the message to the running one. True when it was handed to the
    // system in full; the running instance reads it whenever its event loop is free.
    bool handOff(const Message& message);

    static QByteArray encode(const Message& message);
    // The payload (after the length) decoded; absent when anything about it is wrong.
    static std::optional<Message> decode(const QByteArray& payload);

    // The activation token this process was started with, or empty.
    static QString startupActivationToken();

Q_SIGNALS:
    // A well-formed message from another process of this user arrived.
    void messageReceived(const SingleInstance::Message& message);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QString m_socketPath;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<QLocalSocket> m_existing; // connected to the running instance, if any
};
