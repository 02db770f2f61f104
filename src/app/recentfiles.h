#pragma once

#include "recentdocuments.h"

#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <memory>

typedef struct _GSettings GSettings;

// The desktop's recently used files ($XDG_DATA_HOME/recently-used.xbel, the list that file
// dialogs and file managers show), kept through GLib's GBookmarkFile. Used on the GUI thread.
//
// Each note adds or refreshes the file's entry with its mime type and this application's name
// and exec line, keeps every other entry, and replaces the file atomically. Nothing is written
// when the desktop's "remember recent files" privacy setting is off, when the URL is not a
// local file, or when the existing list cannot be read (it is left as it is rather than lost).
// GLib drops entries that name no application when it writes the list, as GTK does.
//
// A long list takes tens of milliseconds to read and write (with an fsync): notes are written
// on a thread of their own, one after the other in the order they were made, so that opening
// a file never waits for it. The destructor waits until every note is on disk.
class RecentFiles : public RecentDocuments {
public:
    // exec is the command line recorded for this application, with %u for the file; by default
    // the running executable.
    explicit RecentFiles(QString filePath = defaultFilePath(), QString exec = defaultExec());
    ~RecentFiles() override;

    static QString defaultFilePath();
    static QString defaultExec();
    static inline const QString applicationName = QStringLiteral("tolvane player");

    void noteNewRecentDocumentURL(const QUrl& url) override;
    // The desktop's privacy setting; true where the desktop has none.
    bool rememberingAllowed() const;
    // Returns once every note made so far is written.
    void waitForWrites();

private:
    struct SettingsDeleter {
        void operator()(GSettings* settings) const;
    };

    QString m_filePath;
    QString m_exec;
    std::unique_ptr<GSettings, SettingsDeleter> m_privacy;
    // One thread, so that notes are written in order.
    QThreadPool m_writer;
};
