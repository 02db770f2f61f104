/*
 * Runs each file move on the operations' thread and carries on in the GUI thread once it has
 * returned: moveToTrash() leads to trashed(), undo() to restored(). trashed() picks the neighbour
 * to play, has the model forget the file and records it for undo; when the folder is not listed
 * yet, it leaves the step to folderListed(). Results come back through a QPointer, so one that
 * arrives after this object is gone is dropped.
 */
#include "triage.h"

#include "fileoperations.h"
#include "folderscan.h"
#include "guithread.h"
#include "localfile.h"
#include "playermodel.h"
#include "standardizedurl.h"

#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace {

QString quoted(const QString& name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

} // namespace

Triage::Triage(PlayerModel& model, FileOperations& operations)
    : m_model(model), m_operations(operations)
{}

Triage::~Triage() = default;

QString Triage::noTrashText(const QString& name)
{
    return QStringLiteral("there is no trash for %1 on its drive: it stays where it is")
        .arg(quoted(name));
}

QString Triage::notTrashedText(const QString& name)
{
    return QStringLiteral("can't move %1 to the trash").arg(quoted(name));
}

QString Triage::takenText(const QString& name)
{
    return QStringLiteral("can't put %1 back: another file has its place; it stays in the trash")
        .arg(quoted(name));
}

QString Triage::notRestoredText(const QString& name)
{
    return QStringLiteral("can't put %1 back; it stays in the trash").arg(quoted(name));
}

void Triage::moveToTrash()
{
    const QUrl url = m_model.url();
    const QString key = standardizedPath(url);
    // A second call while the same file is on its way does nothing; trashed() takes the key out
    // whatever the outcome, so a failed move can be tried again.
    if (url.isEmpty() || m_trashing.contains(key))
        return;
    m_trashing.insert(key);
    const QPointer<Triage> self(this);
    // The lambda holds copies, as another file may be loaded meanwhile; self is looked at only
    // back in the GUI thread, where this object lives.
    m_operations.urgent([self, url, path = LocalFile::bytes(url)](uint64_t) {
        const FileTrash::Moved moved = FileTrash::moveToTrash(path);
        deliverToGuiThread([self, url, moved] {
            if (self)
                self->trashed(url, moved);
        });
    });
}

void Triage::trashed(const QUrl& url, const FileTrash::Moved& moved)
{
    const QString key = standardizedPath(url);
    m_trashing.remove(key);
    if (moved.outcome != FileTrash::Outcome::Done) {
        m_model.tell(moved.outcome == FileTrash::Outcome::NoTrash ? noTrashText(url.fileName())
                                                                  : notTrashedText(url.fileName()));
        return;
    }
    // The file to go on with, found while the trashed one still has its place in the list;
    // only when it is still the one loaded, and no other is on its way.
    const QUrl current = !m_model.opening().isEmpty() ? m_model.opening() : m_model.url();
    const bool loaded = !current.isEmpty() && standardizedPath(current) == key;
    const FileList& files = m_model.m_folderWatch.files();
    // For the third of five files the fourth is next, for the fifth it is the fourth again; for
    // the only one next stays empty and goOn() unloads.
    const qsizetype index = files.indexOf(key);
    QUrl next;
    if (index >= 0 && index + 1 < files.size())
        next = files.urls()[index + 1];
    else if (index > 0)
        next = files.urls()[index - 1];
    const std::optional<FileInfo> info = m_model.forgetFile(key);
    // A move that does not say where the file went cannot be undone, so it leaves no record.
    if (!moved.trashed.file.isEmpty()) {
        m_undo.push_back(Record{url, key, info, moved.trashed});
        if (m_undo.size() == 1)
            Q_EMIT canUndoChanged(true);
    }
    if (!loaded)
        return;
    if (index < 0) {
        // Its folder is not listed yet (a first scan of many files takes a while): the file
        // plays on until it is, then the one after its name goes on.
        m_goOnAfter = key;
        m_model.refreshFolder();
        return;
    }
    goOn(next);
}

void Triage::folderListed()
{
    if (m_goOnAfter.isEmpty())
        return;
    // Cleared before the checks, so that one listing uses it up, even when another file has been
    // loaded by now.
    const QString key = std::exchange(m_goOnAfter, QString());
    if (!m_model.opening().isEmpty() || m_model.url().isEmpty() ||
        standardizedPath(m_model.url()) != key)
        return;
    const FileList& files = m_model.m_folderWatch.files();
    const qsizetype place = FolderScan::placeByName(files, QFileInfo(key).fileName());
    // With three files listed, place 3 means that none comes after the name, so the last one, at
    // 2, is opened; an empty list unloads.
    goOn(place < files.size() ? files.urls()[place] : place > 0 ? files.urls()[place - 1] : QUrl());
}

void Triage::goOn(const QUrl& next)
{
    if (next.isEmpty())
        m_model.unload();
    else
        m_model.open(next);
}

void Triage::undo()
{
    if (m_undo.empty())
        return;
    // Undone at once, and put back in order: one move after another on the operations' thread.
    Record record = std::move(m_undo.back());
    // Taken off before the move is tried: a second undo() meanwhile gets the next older record,
    // and a failed restore does not come back.
    m_undo.pop_back();
    if (m_undo.empty())
        Q_EMIT canUndoChanged(false);
    const QPointer<Triage> self(this);
    m_operations.urgent([self, record = std::move(record)](uint64_t) {
        const FileTrash::Outcome outcome = FileTrash::restore(record.trashed);
        deliverToGuiThread([self, record, outcome] {
            if (self)
                self->restored(record, outcome);
        });
    });
}

void Triage::restored(const Record& record, FileTrash::Outcome outcome)
{
    const QString name = record.url.fileName();
    if (outcome != FileTrash::Outcome::Done) {
        m_model.tell(outcome == FileTrash::Outcome::Taken ? takenText(name)
                                                          : notRestoredText(name));
        return;
    }
    // A file that had no list entry when it went is opened without being listed here.
    if (record.info)
        m_model.listFile(record.url, record.key, *record.info);
    m_model.open(record.url);
}
