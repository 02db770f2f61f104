#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

// Shows files in the desktop's file manager: org.freedesktop.FileManager1.ShowItems on the
// session bus opens the folder with the file selected; when no file manager answers (none
// registered, an error, no reply within the timeout) the folder that holds the file is opened
// instead. GUI thread; reveal() returns at once and the answer is handled on the event loop.
class FileManager : public QObject {
    Q_OBJECT

public:
    using FolderOpener = std::function<void(const QUrl& folder)>;

    // The folder opener defaults to the desktop's handler for folders (QDesktopServices).
    explicit FileManager(QObject* parent = nullptr);

    // Does nothing for a URL that is not a local file.
    void reveal(const QUrl& file);

    void setFolderOpener(FolderOpener opener);
    // How long a file manager may take to answer, in milliseconds (it may have to start).
    void setTimeout(int milliseconds);

Q_SIGNALS:
    // After each reveal: true when a file manager showed the file, false when the folder was
    // opened instead.
    void revealed(const QUrl& file, bool byFileManager);

private:
    FolderOpener m_openFolder;
    int m_timeout = 10000;
};
