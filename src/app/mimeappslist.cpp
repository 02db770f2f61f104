/*
 * Guards mimeapps.list around GIO's writes: prepare() checks and backs up the file before them,
 * finish() puts a replaced link back after them. Both have to be called on the same object, since
 * prepare() leaves the link's text and target in the members finish() works from. What must stop
 * the command comes back from prepare() as a sentence; finish() reports nothing to its caller.
 */
#include "mimeappslist.h"

#include "glibptr.h"

#include "boundedread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

Q_LOGGING_CATEGORY(lcMimeapps, "tolvane.app.defaults", QtCriticalMsg)

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    // g_file_set_contents() writes a temporary file and renames it over the path, so a failure
    // halfway leaves the old content. rawError stays null on success, and the owner then frees
    // nothing.
    GError* rawError = nullptr;
    const bool written = g_file_set_contents(QFile::encodeName(path).constData(), bytes.constData(),
                                             bytes.size(), &rawError);
    const GErrorPtr error(rawError);
    if (!written)
        qCWarning(lcMimeapps) << "cannot write" << path << (error ? error->message : "");
    return written;
}

} // namespace

QString MimeappsList::defaultPath()
{
    return QFile::decodeName(g_get_user_config_dir()) + QStringLiteral("/mimeapps.list");
}

QString MimeappsList::backupPath(const QString& path)
{
    return path + QStringLiteral(".tolvane-backup");
}

MimeappsList::MimeappsList(QString path) : m_path(std::move(path)) {}

std::optional<QString> MimeappsList::prepare()
{
    const QByteArray name = QFile::encodeName(m_path);
    struct stat link {};
    // lstat() looks at the link itself; the stat() further down follows it to the file.
    if (::lstat(name.constData(), &link) != 0)
        return std::nullopt; // nothing there to keep
    if (S_ISLNK(link.st_mode)) {
        QByteArray text(4096, '\0');
        const ssize_t length = ::readlink(name.constData(), text.data(), size_t(text.size()));
        // readlink() cuts a long text without saying so. A result that fills all 4096 bytes may
        // have been cut and counts as unreadable; 4095 is the longest taken.
        if (length <= 0 || length >= text.size())
            return QStringLiteral("\u201C%1\u201D is a link that can't be read.").arg(m_path);
        text.truncate(length);
        m_linkText = text;
        const QString target = QFile::decodeName(text);
        // A relative target counts from the link's folder, not from the working directory:
        // /a/b/mimeapps.list holding ../c/list gives /a/c/list. The raw text is kept beside it, so
        // that the link can be made again just as it was.
        m_target = QDir::cleanPath(QDir::isAbsolutePath(target)
                                       ? target
                                       : QFileInfo(m_path).absolutePath() + u'/' + target);
    }
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        return std::nullopt; // a link to nothing yet: its target is made
    // GIO fails to replace a folder by itself, and says so type by type.
    if (S_ISDIR(status.st_mode))
        return std::nullopt;
    const std::optional<BoundedRead> file = readAtMost(m_path, maxSize, Larger::Skip);
    if (!file)
        return QStringLiteral("\u201C%1\u201D is no file that can be read, so nothing was changed.")
            .arg(m_path);
    if (file->size > maxSize)
        return QStringLiteral("\u201C%1\u201D is too large to be a list of defaults, so nothing "
                              "was changed.")
            .arg(m_path);
    // The parse GIO makes before it writes.
    GKeyFile* keys = g_key_file_new();
    GError* rawError = nullptr;
    const bool parsed = g_key_file_load_from_data(
        keys, file->bytes.constData(), gsize(file->bytes.size()), G_KEY_FILE_NONE, &rawError);
    const GErrorPtr error(rawError);
    // Only whether it parsed matters here; the backup is made from the bytes as read, not from the
    // parsed keys.
    g_key_file_free(keys);
    if (!parsed) {
        qCDebug(lcMimeapps) << m_path << "does not parse:" << (error ? error->message : "");
        return QStringLiteral("\u201C%1\u201D has a line the desktop can't read, so nothing was "
                              "changed: fix or remove that line and try again.")
            .arg(m_path);
    }
    const QString backup = backupPath(m_path);
    struct stat kept {};
    // Whatever already has the backup's name counts as the backup, even a link to nothing, as
    // lstat() does not follow it. So a second run never replaces the first copy with a file GIO
    // has since changed.
    if (::lstat(QFile::encodeName(backup).constData(), &kept) != 0 &&
        !writeWhole(backup, file->bytes))
        return QStringLiteral("\u201C%1\u201D can't be written, so nothing was changed.")
            .arg(backup);
    return std::nullopt;
}

void MimeappsList::finish()
{
    // Empty when prepare() found no link, and a plain file needs nothing put back.
    if (m_linkText.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(m_path);
    struct stat link {};
    // Still the link: GIO wrote nothing.
    if (::lstat(name.constData(), &link) != 0 || !S_ISREG(link.st_mode))
        return;
    // The target gets the content before the link returns. If reading or writing fails, the plain
    // file stays in place with what GIO wrote.
    const std::optional<BoundedRead> written = readAtMost(m_path, maxSize, Larger::Skip);
    if (!written || written->size > maxSize || !writeWhole(m_target, written->bytes))
        return;
    // The link back in one step: a reader sees the plain file or the link, both whole.
    const QByteArray aside = name + ".tolvane-link";
    ::unlink(aside.constData());
    // symlink() refuses a name that is taken, while rename() replaces it in one step. So the link
    // is made under a second name, cleared of any leftover first, and then moved over the plain
    // file.
    if (::symlink(m_linkText.constData(), aside.constData()) != 0 ||
        std::rename(aside.constData(), name.constData()) != 0) {
        qCWarning(lcMimeapps) << "cannot make" << m_path << "a link again";
        ::unlink(aside.constData());
    }
}
