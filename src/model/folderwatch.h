#pragma once

#include "folderscan.h"

#include "fileinfo.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// The playable audio files of the loaded file's folder and their descriptions, kept current.
// refresh() scans the folder on the global thread pool, describing again only the files that
// are new or changed since the previous scan of the same folder; the result comes back on the
// GUI thread, where only the newest scan's is applied. GUI thread.
class FolderWatch : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Scans the folder of file, a loaded file's URL. Returns at once.
    void refresh(const QUrl& file);

    // In name order; kept from the previous folder until the first scan of a new one delivers.
    QList<QUrl> folderFiles() const { return m_folderFiles; }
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

    void deliver(qint64 generation, const QString& folder, FolderScan::Result result);

    QList<QUrl> m_folderFiles;
    QHash<QString, FileInfo> m_fileInfo;
    // The folder of the latest scan started, standardized.
    std::optional<QString> m_folderPath;
    // Every audio file of that folder, playable or not; replaced by each applied scan.
    InfoCache m_infoCache;
    // Scans started; the newest carries the current value.
    qint64 m_scanGeneration = 0;
};
