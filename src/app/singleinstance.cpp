#include "singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcInstance, "tolvane.app.instance", QtCriticalMsg)

namespace {
const QString filesKey = QStringLiteral("files");
const QString tokenKey = QStringLiteral("activationToken");
constexpr int headerSize = 4;
// A sender that has not delivered its whole message by then is dropped.
constexpr int readTimeoutMs = 5000;
// Long enough for a starting first instance to get as far as listening.
constexpr int lockTimeoutMs = 3000;
// How often to knock again at a running instance whose backlog is full.
constexpr int busyRetryMs = 50;

bool fromSameUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                   &length) != 0)
        return false;
    return credentials.uid == geteuid();
}
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)),
      m_lock(m_socketPath + QStringLiteral(".lock"))
{}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close(); // also removes the socket file
}

QString SingleInstance::defaultSocketPath()
{
    // Qt checks the folder's owner and mode, and makes a private one when XDG_RUNTIME_DIR is
    // not set.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime).filePath(QStringLiteral("us.tolvane.player.socket"));
}

SingleInstance::Probe SingleInstance::probe()
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) {
        qCWarning(lcInstance) << "socket path too long:" << m_socketPath;
        return Probe::Absent;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return Probe::Absent;
    // Closed on every way out unless a QLocalSocket has taken it.
    const auto closeSocket = qScopeGuard([&socket] {
        if (socket >= 0)
            ::close(socket);
    });
    // Not Qt's connectToServer: it reports a full backlog as a timeout after 100 ms, which
    // cannot be told from a socket nobody listens on.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        m_existing = std::make_unique<QLocalSocket>();
        if (!m_existing->setSocketDescriptor(socket, QLocalSocket::ConnectedState)) {
            m_existing.reset();
            return Probe::Busy; // somebody listens: knock again
        }
        socket = -1;
        return Probe::Connected;
    }
    switch (errno) {
    case EAGAIN:
        // Its backlog is full: alive, and too busy to take connections just now.
        return Probe::Busy;
    case ECONNREFUSED:
        // Nobody listens there (or it is no socket at all).
        return Probe::Refused;
    case ENOENT:
        return Probe::Absent;
    default:
        qCWarning(lcInstance) << "cannot connect to" << m_socketPath << ::strerror(errno);
        return Probe::Absent;
    }
}

bool SingleInstance::claim()
{
    m_existing.reset();
    QDir().mkpath(QFileInfo(m_socketPath).absolutePath());
    const QDeadlineTimer deadline(m_patienceMs);
    bool waiting = false;
    for (;;) {
        Probe found = probe();
        if (found == Probe::Refused || found == Probe::Absent) {
            // Without the lock two processes starting together could both find nobody and
            // both listen, the second removing the first one's socket.
            const bool locked = m_lock.tryLock(lockTimeoutMs);
            found = probe(); // somebody may have started listening while this one waited
            if (found == Probe::Refused || found == Probe::Absent) {
                if (found == Probe::Refused) {
                    qCDebug(lcInstance) << "taking over the socket left at" << m_socketPath;
                    QLocalServer::removeServer(m_socketPath);
                }
                const bool listening = listen();
                if (locked)
                    m_lock.unlock();
                if (!listening)
                    qCWarning(lcInstance) << "cannot listen on" << m_socketPath;
                return true;
            }
            if (locked)
                m_lock.unlock();
        }
        if (found == Probe::Connected) {
            qCDebug(lcInstance) << "found a running instance at" << m_socketPath;
            return false;
        }
        // Busy: never take a live instance's socket; wait for it to let this one in.
        if (!waiting) {
            qCDebug(lcInstance) << "the running instance is busy; waiting to be let in";
            waiting = true;
        }
        if (deadline.hasExpired()) {
            qCDebug(lcInstance) << "the running instance let nobody in for" << m_patienceMs << "ms";
            return false;
        }
        QThread::msleep(busyRetryMs);
    }
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(8);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return m_server->listen(m_socketPath);
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

SingleInstance::HandOff SingleInstance::handOff(const Message& message)
{
    if (!m_existing)
        return HandOff::NoAnswer; // claim() waited in vain
    const auto gone = [this] {
        return m_existing->state() != QLocalSocket::ConnectedState ||
               m_existing->error() == QLocalSocket::PeerClosedError;
    };
    const QDeadlineTimer sending(m_patienceMs);
    // A busy first instance has not accepted yet; the kernel keeps the bytes for it.
    m_existing->write(encode(message));
    while (m_existing->bytesToWrite() > 0) {
        if (!m_existing->waitForBytesWritten(int(std::max<qint64>(sending.remainingTime(), 1))))
            return gone() ? HandOff::InstanceGone : HandOff::NoAnswer;
    }
    const QDeadlineTimer answering(m_patienceMs);
    while (m_existing->bytesAvailable() < 1) {
        if (!m_existing->waitForReadyRead(int(std::max<qint64>(answering.remainingTime(), 1)))) {
            if (gone())
                return HandOff::InstanceGone;
            if (answering.hasExpired())
                return HandOff::NoAnswer;
        }
    }
    char answer = 0;
    m_existing->getChar(&answer);
    m_existing->disconnectFromServer();
    qCDebug(lcInstance) << "handed over" << message.files.size() << "file(s), answer"
                        << int(answer);
    return answer == acknowledgement ? HandOff::Delivered : HandOff::InstanceGone;
}

QByteArray SingleInstance::encode(const Message& message)
{
    QJsonArray files;
    for (const QUrl& url : message.files)
        files.append(url.toString(QUrl::FullyEncoded));
    QJsonObject object{{filesKey, files}};
    if (!message.activationToken.isEmpty())
        object.insert(tokenKey, message.activationToken);
    const QByteArray payload = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray bytes(headerSize, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), bytes.data());
    return bytes + payload;
}

std::optional<SingleInstance::Message> SingleInstance::decode(const QByteArray& payload)
{
    if (payload.size() > maxMessageSize)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != filesKey && it.key() != tokenKey)
            return std::nullopt;
    }
    if (!object.value(filesKey).isArray())
        return std::nullopt;
    Message message;
    const QJsonValue token = object.value(tokenKey);
    if (!token.isUndefined()) {
        if (!token.isString())
            return std::nullopt;
        message.activationToken = token.toString();
    }
    for (const QJsonValue& value : object.value(filesKey).toArray()) {
        if (!value.isString())
            return std::nullopt;
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile() || url.hasQuery() || url.hasFragment() ||
            !QDir::isAbsolutePath(url.toLocalFile()))
            return std::nullopt;
        message.files.append(url);
    }
    return message;
}

QString SingleInstance::startupActivationToken()
{
    QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    return token;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!fromSameUser(*socket)) {
            qCDebug(lcInstance) << "dropped a connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt stops reading from the system once this much is buffered, so a sender cannot
        // make the player hold more than one message.
        socket->setReadBufferSize(headerSize + maxMessageSize + 1);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(readTimeoutMs, socket, [socket] {
            qCDebug(lcInstance) << "dropped a connection that sent no complete message";
            socket->abort();
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    if (socket->property("done").toBool() || socket->bytesAvailable() < headerSize)
        return;
    QByteArray header = socket->peek(headerSize);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    auto drop = [socket](const char* why) {
        qCDebug(lcInstance) << "dropped a message:" << why;
        socket->setProperty("done", true);
        socket->abort();
        socket->deleteLater();
    };
    if (length > quint32(maxMessageSize))
        return drop("too long");
    if (socket->bytesAvailable() < headerSize + qint64(length))
        return;
    if (socket->bytesAvailable() > headerSize + qint64(length))
        return drop("bytes after the message");
    socket->skip(headerSize);
    const std::optional<Message> message = decode(socket->read(length));
    if (!message)
        return drop("malformed");
    socket->setProperty("done", true);
    // Answered before it is acted on: opening the file may take a while, and the sender
    // waits only to know that it arrived.
    socket->write(&acknowledgement, 1);
    socket->disconnectFromServer();
    Q_EMIT messageReceived(*message);
}
