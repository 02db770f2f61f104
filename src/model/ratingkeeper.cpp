/*
 * Shows ratings at once and reconciles them with storage in the background. Reads and writes run
 * as numbered FileOperations jobs, which return their results to the GUI thread, where a QPointer
 * drops them if the keeper is gone. Pending write counts and the number of each file's last write
 * keep a stale read from replacing a newer rating. The store is captured by reference, so it must
 * outlive the jobs.
 */
#include "ratingkeeper.h"

#include "fileoperations.h"
#include "filerating.h"
#include "guithread.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

RatingKeeper::RatingKeeper(FileOperations& operations, RatingStore& store, QObject* parent)
    : QObject(parent), m_operations(operations), m_store(store)
{}

RatingKeeper::~RatingKeeper()
{
    // Batches that have not started yet see another generation and return without reading.
    m_folders->fetch_add(1);
}

void RatingKeeper::readFolder(const FileList& files)
{
    if (files.isEmpty())
        return;
    const QString folder = QFileInfo(files.keys().constFirst()).path();
    if (folder != m_folder) {
        m_folder = folder;
        m_readKeys.clear();
        m_folders->fetch_add(1);
    }
    QStringList keys;
    for (const QString& key : files.keys()) {
        // Within one folder each key is queued once, so a repeated call reads just the files added
        // since.
        if (!m_readKeys.contains(key)) {
            m_readKeys.insert(key);
            keys.append(key);
        }
    }
    const QPointer<RatingKeeper> self(this);
    const uint64_t generation = m_folders->load();
    for (qsizetype first = 0; first < keys.size(); first += readBatch) {
        QStringList batch = keys.mid(first, readBatch);
        m_operations.background([self, batch = std::move(batch), &store = m_store,
                                 folders = m_folders, generation](uint64_t number) {
            // Checked once per batch: one already past this point finishes and is still applied.
            if (folders->load() != generation)
                return;
            Read read;
            read.reserve(size_t(batch.size()));
            for (const QString& key : batch)
                read.emplace_back(key, FileRating::read(key, store).halfStars);
            deliverToGuiThread([self, read = std::move(read), number] {
                if (self)
                    self->apply(read, number);
            });
        });
    }
}

void RatingKeeper::readFile(const QString& key)
{
    const QPointer<RatingKeeper> self(this);
    m_operations.urgent([self, key, &store = m_store](uint64_t number) {
        const Read read{{key, FileRating::read(key, store).halfStars}};
        deliverToGuiThread([self, read, number] {
            if (self)
                self->apply(read, number);
        });
    });
}

void RatingKeeper::rate(const QString& key, int halfStars)
{
    const int clamped = std::clamp(halfStars, 0, FileRating::maxHalfStars);
    // Counted per file: after two quick ratings the first completion leaves 1, so reads stay
    // ignored until the second.
    ++m_writesPending[key];
    if (set(key, clamped))
        Q_EMIT ratingsChanged(m_ratings);
    const QPointer<RatingKeeper> self(this);
    m_operations.urgent([self, key, clamped, &store = m_store](uint64_t number) {
        const FileRating::Where where = FileRating::write(key, clamped, store);
        deliverToGuiThread([self, key, number, where] {
            if (self)
                self->written(key, number, where);
        });
    });
}

void RatingKeeper::written(const QString& key, uint64_t number, FileRating::Where where)
{
    if (--m_writesPending[key] <= 0)
        m_writesPending.remove(key);
    m_writtenAt[key] = number;
    switch (where) {
    case FileRating::Where::File:
        break;
    case FileRating::Where::Player:
        Q_EMIT storedByPlayer(key);
        break;
    case FileRating::Where::Nowhere:
        Q_EMIT notKept(key);
        // Reads back what is stored, replacing the rating shown early, unless another write is
        // pending.
        readFile(key);
        break;
    }
}

void RatingKeeper::apply(const Read& read, uint64_t number)
{
    bool changed = false;
    for (const auto& [key, halfStars] : read) {
        // After write 7, a read numbered 5 is dropped and 8 is applied; a file never written
        // compares as 0.
        if (m_writesPending.contains(key) || m_writtenAt.value(key) > number)
            continue;
        // set() stands first so that short-circuiting cannot skip it.
        changed = set(key, halfStars) || changed;
    }
    if (changed)
        Q_EMIT ratingsChanged(m_ratings);
}

bool RatingKeeper::set(const QString& key, int halfStars)
{
    // Unrated files have no entry; removing an absent one reports no change.
    if (halfStars <= 0)
        return m_ratings.remove(key);
    const auto found = m_ratings.constFind(key);
    if (found != m_ratings.cend() && *found == halfStars)
        return false;
    m_ratings.insert(key, halfStars);
    return true;
}
