/*
 * Records opened local files in the desktop's shared bookmark list. A note is checked and
 * time-stamped on the calling thread, then queued with its own copies of the paths and the command
 * line, so the worker touches no member of the object. The worker loads the whole list, updates
 * one entry and writes the list back. Because the pool has a single thread, two notes cannot both
 * load the same old list and lose one another's entry.
 */
#include "recentfiles.h"

#include "glibptr.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <gio/gio.h>
#include <glib.h>

namespace {

// The threshold is critical, so the warnings below stay silent unless logging rules enable this
// category.
Q_LOGGING_CATEGORY(lcRecent, "tolvane.app.recent", QtCriticalMsg)

const char* const privacySchema = "org.gnome.desktop.privacy";
const char* const rememberKey = "remember-recent-files";

struct BookmarkFileDeleter {
    void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};
using BookmarkFilePtr = std::unique_ptr<GBookmarkFile, BookmarkFileDeleter>;

struct SchemaDeleter {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaDeleter>;

struct DateTimeDeleter {
    void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeDeleter>;

// Gives the generic default type for files the database does not know, except that "song.CAF"
// still becomes audio/x-caf because the suffix is compared without regard to case.
QString mimeTypeOf(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // Core Audio files have no type where the player's own mime package is not installed.
    if (type.isDefault() &&
        QFileInfo(path).suffix().compare(QLatin1String("caf"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("audio/x-caf");
    return type.name();
}

// Adds path to the list in filePath (worker thread). noted: when, in ms since the epoch.
void addToList(const QString& filePath, const QString& path, const QString& exec, qint64 noted)
{
    // Entries are keyed by URI, so noting the same path again refreshes its entry instead of
    // adding a second one.
    const QByteArray uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toUtf8();
    const QByteArray file = QFile::encodeName(filePath);

    BookmarkFilePtr bookmarks(g_bookmark_file_new());
    GError* rawError = nullptr;
    if (!g_bookmark_file_load_from_file(bookmarks.get(), file.constData(), &rawError)) {
        const GErrorPtr error(rawError);
        // A missing or zero-length file is a fresh start. With other errors the file may hold
        // entries that could not be parsed or read, and writing now would wipe them out.
        const bool absent = g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT);
        const QFileInfo existing(filePath);
        const bool empty = !absent && existing.isFile() && existing.size() == 0;
        if (!absent && !empty) {
            qCWarning(lcRecent) << "not touching" << filePath << ":" << error->message;
            return;
        }
        bookmarks.reset(g_bookmark_file_new());
    }

    const QByteArray mime = mimeTypeOf(path).toUtf8();
    const QByteArray name = RecentFiles::applicationName.toUtf8();
    const QByteArray command = exec.toUtf8();
    // Creates the entry if the URI is new. Adding an application that is already registered there
    // renews its time stamp and raises its count.
    g_bookmark_file_set_mime_type(bookmarks.get(), uri.constData(), mime.constData());
    g_bookmark_file_add_application(bookmarks.get(), uri.constData(), name.constData(),
                                    command.constData());
    // GLib takes whole seconds: 1500 ms becomes 1. The result is null for a time out of range, and
    // the visit time is then left unset.
    const DateTimePtr visited(g_date_time_new_from_unix_utc(noted / 1000));
    if (visited)
        g_bookmark_file_set_visited_date_time(bookmarks.get(), uri.constData(), visited.get());

    QDir().mkpath(QFileInfo(filePath).path());
    // GLib writes a temporary file and renames it over the old one.
    rawError = nullptr;
    if (!g_bookmark_file_to_file(bookmarks.get(), file.constData(), &rawError)) {
        const GErrorPtr error(rawError);
        qCWarning(lcRecent) << "cannot write" << filePath << ":" << error->message;
    }
}

} // namespace

void RecentFiles::SettingsDeleter::operator()(GSettings* settings) const
{
    g_object_unref(settings);
}

RecentFiles::RecentFiles(QString filePath, QString exec)
    : m_filePath(std::move(filePath)), m_exec(std::move(exec))
{
    m_writer.setMaxThreadCount(1);
    // Looking the schema up first: GSettings aborts the process on a schema it does not know.
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
        const SchemaPtr schema(g_settings_schema_source_lookup(source, privacySchema, TRUE));
        // Reading a key the schema lacks would abort too, so the key is checked as well. If either
        // is missing, m_privacy stays null and rememberingAllowed() answers true.
        if (schema && g_settings_schema_has_key(schema.get(), rememberKey))
            m_privacy.reset(g_settings_new(privacySchema));
    }
}

RecentFiles::~RecentFiles()
{
    m_writer.waitForDone();
}

QString RecentFiles::defaultFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("recently-used.xbel"));
}

// The quotes keep a path with spaces one argument, as in '/opt/my player/app' %u. The %u stays
// outside them so that it is still recognised as a placeholder.
QString RecentFiles::defaultExec()
{
    const QByteArray program = QCoreApplication::applicationFilePath().toUtf8();
    const GCharPtr quoted(g_shell_quote(program.constData()));
    return QString::fromUtf8(quoted.get()) + QStringLiteral(" %u");
}

bool RecentFiles::rememberingAllowed() const
{
    return !m_privacy || g_settings_get_boolean(m_privacy.get(), rememberKey);
}

// The privacy setting is read when the note is made, so switching it off later does not withdraw
// notes already queued.
void RecentFiles::noteNewRecentDocumentURL(const QUrl& url)
{
    if (!url.isLocalFile() || !rememberingAllowed())
        return;
    // Relative paths are resolved now, before the current directory can change.
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    const qint64 noted = QDateTime::currentMSecsSinceEpoch();
    m_writer.start([filePath = m_filePath, exec = m_exec, path, noted] {
        addToList(filePath, path, exec, noted);
    });
}

void RecentFiles::waitForWrites()
{
    m_writer.waitForDone();
}
