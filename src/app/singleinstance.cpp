#include "singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "tolvane.app.instance", QtCriticalMsg)

namespace {
const QString filesKey = QStringLiteral("files");
const QString tokenKey = QStringLiteral("activationToken");
constexpr int headerSize = 4;
// A sender that has not delivered its whole message by then is dropped.
constexpr int readTimeoutMs = 5000;
constexpr int connectTimeoutMs = 2000;
// Long enough for a starting first instance to get as far as listening.
constexpr int lockTimeoutMs = 3000;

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

bool SingleInstance::claim()
{
    QDir().mkpath(QFileInfo(m_socketPath).absolutePath());
    // Without the lock two processes starting together could both fail to connect and both
    // listen, the second removing the first one's socket.
    const bool locked = m_lock.tryLock(lockTimeoutMs);

    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(m_socketPath);
    if (socket->waitForConnected(connectTimeoutMs)) {
        qCDebug(lcInstance) << "found a running instance at" << m_socketPath;
        m_existing = std::move(socket);
        if (locked)
            m_lock.unlock();
        return false;
    }

    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(8);
    if (!m_server->listen(m_socketPath)) {
        // Left behind by a process that ended without closing it: nobody answered above.
        QLocalServer::removeServer(m_socketPath);
        if (!m_server->listen(m_socketPath))
            qCWarning(lcInstance) << "cannot listen on" << m_socketPath << m_server->errorString();
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    if (locked)
        m_lock.unlock();
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::handOff(const Message& message)
{
    if (!m_existing || m_existing->state() != QLocalSocket::ConnectedState)
        return false;
    const QByteArray bytes = encode(message);
    // A busy first instance (decoding a long file) has not accepted yet; the kernel keeps the
    // bytes for it, so this returns at once all the same.
    m_existing->write(bytes);
    bool written = true;
    while (written && m_existing->bytesToWrite() > 0)
        written = m_existing->waitForBytesWritten(connectTimeoutMs);
    m_existing->disconnectFromServer();
    qCDebug(lcInstance) << "handed over" << message.files.size() << "file(s):" << written;
    return written;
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
    socket->disconnectFromServer();
    Q_EMIT messageReceived(*message);
}
