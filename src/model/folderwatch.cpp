#include "folderwatch.h"

#include "backgroundwork.h"
#include "guithread.h"
#include "standardizedurl.h"

#include <QFileInfo>
#include <QPointer>

#include <stop_token>
#include <utility>

namespace {

// How often a first scan of a folder shows what it has read so far.
constexpr std::chrono::milliseconds partialInterval{250};

// Lets a pool thread free what the GUI thread no longer needs: a folder's worth of entries
// takes milliseconds to free. The last copy may still be elsewhere; then this frees nothing.
template <typename T> void freeInBackground(T value)
{
    BackgroundWork::start([value = std::move(value)]() mutable { value = T(); });
}

} // namespace

FolderWatch::~FolderWatch()
{
    if (m_running)
        m_running->cancelled->store(true);
}

void FolderWatch::refresh(const QUrl& file)
{
    const QString folder = QFileInfo(standardizedPath(file)).path();
    if (!m_folderPath || *m_folderPath != folder) {
        m_lastScan = {}; // nothing cached applies to another folder
        m_scanned = false;
        if (m_running)
            m_running->cancelled->store(true);
        m_running.reset();
        m_changes.watch(folder);
    } else if (m_scanned && !m_running && !m_changes.changed()) {
        // Nothing in it changed since the last scan began: what that scan delivered stands.
        QMetaObject::invokeMethod(this, &FolderWatch::scanDelivered, Qt::QueuedConnection);
        return;
    }
    m_folderPath = folder;
    ++m_scanGeneration;
    // A scan of this folder on its way is followed by the newest one when it ends.
    if (!m_running)
        start();
}

std::optional<FileInfo> FolderWatch::remove(const QString& key)
{
    const qsizetype index = m_files.indexOf(key);
    if (index < 0) {
        // Not listed yet, but a scan on its way may have seen it.
        ++m_scanGeneration;
        return std::nullopt;
    }
    const std::optional<FileInfo> info =
        m_fileInfo.contains(key) ? std::optional(m_fileInfo.value(key)) : std::nullopt;
    QList<QUrl> urls = m_files.urls();
    QStringList keys = m_files.keys();
    urls.removeAt(index);
    keys.removeAt(index);
    QHash<QString, FileInfo> infos = m_fileInfo;
    infos.remove(key);
    publishOwnChange(FileList(std::move(urls), std::move(keys)), std::move(infos));
    return info;
}

void FolderWatch::insert(const QUrl& url, const QString& key, const FileInfo& info)
{
    if (!m_folderPath || QFileInfo(key).path() != *m_folderPath || m_files.indexOf(key) >= 0)
        return;
    const qsizetype index = FolderScan::placeByName(m_files, QFileInfo(key).fileName());
    QList<QUrl> urls = m_files.urls();
    QStringList keys = m_files.keys();
    urls.insert(index, url);
    keys.insert(index, key);
    QHash<QString, FileInfo> infos = m_fileInfo;
    infos.insert(key, info);
    publishOwnChange(FileList(std::move(urls), std::move(keys)), std::move(infos));
}

void FolderWatch::publishOwnChange(FileList files, QHash<QString, FileInfo> infos)
{
    // A scan that started before the change would undo it: it is overtaken, as by a refresh.
    ++m_scanGeneration;
    freeInBackground(std::exchange(m_fileInfo, std::move(infos)));
    ++m_publication;
    Q_EMIT fileInfoChanged(m_fileInfo);
    freeInBackground(std::exchange(m_files, std::move(files)));
    ++m_publication;
    Q_EMIT folderFilesChanged(m_files.urls());
}

void FolderWatch::start()
{
    const qint64 generation = m_scanGeneration;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_running = RunningScan{generation, cancelled};
    // Changes from now on are the next scan's to see.
    m_changes.settled();
    const QPointer<FolderWatch> self(this);
    BackgroundWork::start([self, folder = *m_folderPath, last = m_lastScan, files = m_files,
                           infos = m_fileInfo, publication = m_publication, generation, cancelled,
                           first = !m_scanned] {
        // The application's way out stops it as a newer folder does.
        const std::stop_callback quitting(BackgroundWork::stopToken(),
                                          [&cancelled] { cancelled->store(true); });
        // A folder read for the first time shows its names at once and its files' facts as
        // they are read, in the list's order.
        FolderScan::Progress progress{[&](const FolderScan::Result& partial) {
                                          deliverToGuiThread([self, folder, generation, partial] {
                                              if (self)
                                                  self->deliverPartial(generation, folder, partial);
                                          });
                                      },
                                      partialInterval};
        Outcome outcome;
        outcome.result =
            FolderScan::rescan(folder, last, cancelled.get(), first ? &progress : nullptr);
        if (cancelled->load())
            return;
        // Compared here, so that the GUI thread does not walk 20,000 entries for a rescan that
        // found nothing new; what is unchanged is handed back as the copy the GUI thread
        // holds, so that it has nothing to free either.
        outcome.filesChanged = !outcome.result.files.sameFiles(files);
        outcome.infosChanged = outcome.result.infos != infos;
        if (!outcome.infosChanged)
            outcome.result.infos = infos;
        if (!outcome.filesChanged)
            outcome.result.files = files;
        outcome.publication = publication;
        deliverToGuiThread([self, folder, generation, outcome = std::move(outcome)]() mutable {
            if (self)
                self->deliver(generation, folder, std::move(outcome));
        });
    });
}

void FolderWatch::deliverPartial(qint64 generation, const QString& folder,
                                 const FolderScan::Result& partial)
{
    // Only for the scan of this folder still on its way, and never over a newer refresh's list.
    if (!m_running || m_running->generation != generation || generation != m_scanGeneration ||
        !m_folderPath || *m_folderPath != folder)
        return;
    if (partial.infos != m_fileInfo) {
        freeInBackground(std::exchange(m_fileInfo, partial.infos));
        ++m_publication;
        Q_EMIT fileInfoChanged(m_fileInfo);
    }
    if (!partial.files.sameFiles(m_files)) {
        freeInBackground(std::exchange(m_files, partial.files));
        ++m_publication;
        Q_EMIT folderFilesChanged(m_files.urls());
    }
}

void FolderWatch::deliver(qint64 generation, const QString& folder, Outcome outcome)
{
    // A stopped scan, or one of a folder left since.
    if (!m_running || m_running->generation != generation || !m_folderPath ||
        *m_folderPath != folder)
        return;
    m_running.reset();
    m_scanned = true;
    freeInBackground(std::exchange(m_lastScan, outcome.result));
    if (generation != m_scanGeneration) {
        // Overtaken by a refresh while it ran: not applied, but its descriptions are the
        // newest there are, and the scan that follows starts from them.
        start();
        return;
    }
    if (outcome.publication != m_publication) {
        outcome.filesChanged = !outcome.result.files.sameFiles(m_files);
        outcome.infosChanged = outcome.result.infos != m_fileInfo;
    }
    if (outcome.infosChanged) {
        freeInBackground(std::exchange(m_fileInfo, outcome.result.infos));
        ++m_publication;
        Q_EMIT fileInfoChanged(m_fileInfo);
    }
    if (outcome.filesChanged) {
        freeInBackground(std::exchange(m_files, outcome.result.files));
        ++m_publication;
        Q_EMIT folderFilesChanged(m_files.urls());
    }
    Q_EMIT scanDelivered();
}
