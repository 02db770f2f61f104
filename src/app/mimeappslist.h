#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The user's mimeapps.list, kept whole around GIO's writes of it. GIO parses the file before
// each change and, where a line does not parse, writes back only what it changes, and it
// replaces a link with a plain file. So before the first write: a file GLib cannot parse (or
// that is no regular file, or absurdly large) is left alone and the command does not run; the
// file as it was is copied once, for good, to mimeapps.list.tolvane-backup beside it. After the
// writes, a file that was a link is a link again, to its target, which holds what GIO wrote.
// Any thread (the default-player commands run off the GUI thread).
class MimeappsList {
public:
    // A bigger file is no list of defaults; reading it would only cost memory.
    static constexpr qint64 maxSize = 256 * 1024 * 1024;

    // GIO's: $XDG_CONFIG_HOME/mimeapps.list.
    static QString defaultPath();
    static QString backupPath(const QString& path);

    explicit MimeappsList(QString path = defaultPath());

    // Why the file must not be written (a sentence for the user), or absent when GIO may
    // change it; makes the backup when there is none.
    std::optional<QString> prepare();
    // After GIO's writes.
    void finish();

private:
    const QString m_path;
    QByteArray m_linkText; // what the link held; empty when the file was no link
    QString m_target;      // where it pointed, resolved
};
