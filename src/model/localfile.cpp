#include "localfile.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcLocalFile, "tolvane.model.localfile", QtCriticalMsg)

namespace {

constexpr char16_t escapeBase = 0xDC00;

bool isEscape(char16_t c)
{
    return c >= escapeBase + 0x80 && c <= escapeBase + 0xFF;
}

// The length of the well-formed UTF-8 sequence at data[0] (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it is not one.
qsizetype sequenceLength(const unsigned char* data, qsizetype available)
{
    const unsigned char lead = data[0];
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (available < length || data[1] < low || data[1] > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (data[i] < 0x80 || data[i] > 0xBF)
            return 0;
    }
    return length;
}

bool hasEscapes(const QString& text)
{
    for (const QChar c : text) {
        if (isEscape(c.unicode()))
            return true;
    }
    return false;
}

// The runtime folder's place for the links; private to the user like the folder itself.
QString linkFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime).filePath(QStringLiteral("us.tolvane.player.names"));
}

// An extension the link keeps, so that what goes by a file's extension (Ogg Vorbis, CAF)
// still sees it: ASCII letters and digits only.
QByteArray extensionOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    if (dot <= slash + 1 || path.size() - dot > 12)
        return {};
    const QByteArray extension = path.mid(dot);
    for (qsizetype i = 1; i < extension.size(); ++i) {
        const char c = extension[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};
    }
    return extension;
}

bool pointsAt(const QByteArray& link, const QByteArray& target)
{
    QByteArray buffer(target.size() + 1, '\0');
    const ssize_t length = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
    return length == target.size() && buffer.left(length) == target;
}

} // namespace

namespace LocalFile {

QUrl urlFromBytes(const QByteArray& path)
{
    if (QByteArrayView(path).isValidUtf8())
        return QUrl::fromLocalFile(QString::fromUtf8(path));
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    // Percent-encoded bytes that are not UTF-8 stay encoded in the URL.
    url.setPath(QString::fromLatin1(path.toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

QByteArray bytes(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QString path(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    QString text = url.toLocalFile();
    // QUrl decodes bytes that are not UTF-8 to U+FFFD; only then are the bytes needed.
    if (text.contains(QChar::ReplacementCharacter))
        text = decode(bytes(url));
    return text;
}

QString decode(const QByteArray& bytes)
{
    if (QByteArrayView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes);
    QString text;
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype i = 0;
    while (i < bytes.size()) {
        const qsizetype length = sequenceLength(data + i, bytes.size() - i);
        if (length == 0) {
            text.append(QChar(char16_t(escapeBase + data[i])));
            ++i;
            continue;
        }
        text.append(QString::fromUtf8(bytes.constData() + i, length));
        i += length;
    }
    return text;
}

QByteArray encode(const QString& text)
{
    if (!hasEscapes(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isEscape(c))
            continue;
        bytes.append(QStringView(text).mid(start, i - start).toUtf8());
        bytes.append(char(c - escapeBase));
        start = i + 1;
    }
    bytes.append(QStringView(text).mid(start).toUtf8());
    return bytes;
}

QString openablePath(const QString& path)
{
    if (!hasEscapes(path))
        return path;
    const QByteArray target = encode(path);
    const QString folder = linkFolder();
    const QByteArray folderBytes = QFile::encodeName(folder);
    if (::mkdir(folderBytes.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcLocalFile) << "cannot make" << folder << ::strerror(errno);
        return {};
    }
    // Named by the target's bytes: the same file gets the same link in every process, so the
    // decode cache, which goes by path, finds it again.
    const QByteArray hash =
        QCryptographicHash::hash(target, QCryptographicHash::Sha256).toHex().left(32);
    const QByteArray link = folderBytes + '/' + hash + extensionOf(target);
    if (pointsAt(link, target))
        return QFile::decodeName(link);
    // A new link, or one to replace: made aside and renamed into place, so that a reader never
    // meets a half-made one.
    static std::atomic<int> made{0};
    const QByteArray aside =
        link + ".new" + QByteArray::number(::getpid()) + '.' + QByteArray::number(made++);
    ::unlink(aside.constData());
    if (::symlink(target.constData(), aside.constData()) != 0 ||
        ::rename(aside.constData(), link.constData()) != 0) {
        qCWarning(lcLocalFile) << "cannot link" << link << ::strerror(errno);
        ::unlink(aside.constData());
        return {};
    }
    return QFile::decodeName(link);
}

QString openablePath(const QUrl& url)
{
    return openablePath(path(url));
}

} // namespace LocalFile
