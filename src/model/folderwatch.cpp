#include "folderwatch.h"

#include "guithread.h"
#include "standardizedpath.h"

#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

void FolderWatch::refresh(const QUrl& file)
{
    const QString folder = QFileInfo(standardizedPath(file)).path();
    if (!m_folderPath || *m_folderPath != folder)
        m_infoCache.clear(); // nothing cached applies to another folder
    m_folderPath = folder;
    const qint64 generation = ++m_scanGeneration;
    const QPointer<FolderWatch> self(this);
    QThreadPool::globalInstance()->start([self, folder, snapshot = m_infoCache, generation] {
        FolderScan::Result result = FolderScan::scan(folder, snapshot);
        deliverToGuiThread([self, folder, generation, result = std::move(result)]() mutable {
            if (self)
                self->deliver(generation, folder, std::move(result));
        });
    });
}

void FolderWatch::deliver(qint64 generation, const QString& folder, FolderScan::Result result)
{
    if (generation != m_scanGeneration || !m_folderPath || *m_folderPath != folder)
        return;
    m_infoCache = std::move(result.cache);
    if (m_fileInfo != result.infos) {
        m_fileInfo = result.infos;
        Q_EMIT fileInfoChanged(m_fileInfo);
    }
    bool sameFiles = m_folderFiles.size() == result.files.size();
    for (qsizetype i = 0; sameFiles && i < m_folderFiles.size(); ++i)
        sameFiles = standardizedPath(m_folderFiles[i]) == standardizedPath(result.files[i]);
    if (!sameFiles) {
        m_folderFiles = result.files;
        Q_EMIT folderFilesChanged(m_folderFiles);
    }
    Q_EMIT scanDelivered();
}
