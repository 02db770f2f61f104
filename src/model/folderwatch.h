#pragma once

#include "filelist.h"
#include "folderchanges.h"
#include "folderscan.h"

#include "fileinfo.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

// The playable audio files of the loaded file's folder and their descriptions, kept current.
// refresh() scans the folder on the background pool, describing again only the files that
// are new or changed since the previous scan of the same folder; the result comes back on the
// GUI thread, where only the newest scan's is applied. GUI thread.
//
// One scan of a folder runs at a time: refreshes while it runs (each play asks for one) make
// one more scan follow it, which starts from the descriptions the running one made, so quick
// steps through a folder that is being described for the first time cost one description of
// each file, not one per step. A scan of a folder that is no longer the loaded file's is
// stopped. The work the GUI thread does for a delivery does not grow with the folder: the scan
// finds out on its thread what changed, and the delivery assigns only that. A refresh of a
// folder that has not changed since its last scan began (FolderChanges) scans nothing: a step
// costs the same in a folder of 20,000 files as in one of 20. The first scan of a folder shows
// its names at once and its files' facts as they are read, in the list's order; files found
// unplayable leave the list when it ends.
class FolderWatch : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Stops a scan on its way.
    ~FolderWatch() override;

    // Scans the folder of file, a loaded file's URL. Returns at once.
    void refresh(const QUrl& file);
    // Takes a file out of the list and the descriptions at once, without a scan, and returns
    // its description; absent when it is not listed. A scan on its way may have listed it: its
    // result is not applied, and another scan follows it (also when the file was not listed).
    std::optional<FileInfo> remove(const QString& key);
    // Puts a file of the watched folder back into the list at its place by name, with its
    // description, at once; likewise a scan on its way is not applied. Nothing for a file of
    // another folder or one listed already.
    void insert(const QUrl& url, const QString& key, const FileInfo& info);

    // In name order; kept from the previous folder until the first scan of a new one delivers.
    QList<QUrl> folderFiles() const { return m_files.urls(); }
    // The same list with each file's key and place.
    const FileList& files() const { return m_files; }
    // The description of each file of folderFiles(), by standardized path.
    QHash<QString, FileInfo> fileInfo() const { return m_fileInfo; }

Q_SIGNALS:
    // An applied scan assigns each only when its contents changed, fileInfo first, so that the
    // frequent rescans do not redraw the folder list.
    void fileInfoChanged(const QHash<QString, FileInfo>& fileInfo);
    void folderFilesChanged(const QList<QUrl>& folderFiles);
    // After every applied scan, also when nothing changed.
    void scanDelivered();

private:
    friend struct PlayerModelProbe; // tests look at the cache

    // What a scan found, and whether it differs from what was published when it started.
    struct Outcome {
        FolderScan::Result result;
        bool infosChanged = true;
        bool filesChanged = true;
        quint64 publication = 0; // m_publication when the scan started
    };
    struct RunningScan {
        qint64 generation = 0;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    void start();
    // Publishes a list and descriptions changed here rather than by a scan.
    void publishOwnChange(FileList files, QHash<QString, FileInfo> infos);
    // What a first scan of the folder knows so far: its names, and the facts read yet.
    void deliverPartial(qint64 generation, const QString& folder,
                        const FolderScan::Result& partial);
    void deliver(qint64 generation, const QString& folder, Outcome outcome);

    FileList m_files;
    QHash<QString, FileInfo> m_fileInfo;
    // Counts the assignments of m_files and m_fileInfo.
    quint64 m_publication = 0;
    // The folder of the latest scan started, standardized.
    std::optional<QString> m_folderPath;
    // The last scan of that folder that ended, applied or overtaken: its cache holds every
    // audio file of the folder, playable or not, and the next scan starts from it.
    FolderScan::Result m_lastScan;
    // Scans asked for; the newest carries the current value.
    qint64 m_scanGeneration = 0;
    // The scan of m_folderPath on its way, if any.
    std::optional<RunningScan> m_running;
    // Whether a scan of m_folderPath has ended (m_lastScan is its), and whether the folder has
    // changed since that scan began.
    bool m_scanned = false;
    FolderChanges m_changes;
};
