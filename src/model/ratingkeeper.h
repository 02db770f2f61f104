#pragma once

#include "filelist.h"
#include "filerating.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class FileOperations;
class RatingStore;

// The ratings of the files the player lists and plays (FileRating: half-stars, 0 to 10), read
// and written on the FileOperations thread and published on the GUI thread. GUI thread.
//
// A rating given here is published at once and written behind the caller's back; until the
// write is done, and after it for what was read before it ran, no read changes what is shown
// (operations are numbered as they start, so a read numbered below the write's read the file
// before the write). A write that goes to the player's store (the file system keeps no user
// attributes) reports storedByPlayer(); one that lands nowhere reports notKept() and the file
// is read again, so that what shows is what the file has.
//
// A folder's ratings are read once per file while the list stays in that folder, in
// background operations of readBatch files; the loaded file's is read again at each open,
// ahead of them. A list of another folder drops the reads still waiting for the previous one.
class RatingKeeper : public QObject {
    Q_OBJECT

public:
    static constexpr int readBatch = 256;

    RatingKeeper(FileOperations& operations, RatingStore& store, QObject* parent = nullptr);
    ~RatingKeeper() override;

    // The rated files known, by key.
    const QHash<QString, int>& ratings() const { return m_ratings; }
    int ratingOf(const QString& key) const { return m_ratings.value(key); }

    void readFolder(const FileList& files);
    void readFile(const QString& key);
    // halfStars 0 clears the rating.
    void rate(const QString& key, int halfStars);

Q_SIGNALS:
    // After every change of ratings().
    void ratingsChanged(const QHash<QString, int>& ratings);
    void storedByPlayer(const QString& key);
    void notKept(const QString& key);

private:
    using Read = std::vector<std::pair<QString, int>>;
    void apply(const Read& read, uint64_t number);
    void written(const QString& key, uint64_t number, FileRating::Where where);
    // True when the map changed.
    bool set(const QString& key, int halfStars);

    FileOperations& m_operations;
    RatingStore& m_store;
    QHash<QString, int> m_ratings;
    // Writes handed over and not done yet, by key.
    QHash<QString, int> m_writesPending;
    // The number of the latest write done, by key.
    QHash<QString, uint64_t> m_writtenAt;
    // The folder whose files are being read, and the keys read or on their way there.
    QString m_folder;
    QSet<QString> m_readKeys;
    // Counts folders: a read of an earlier one is dropped before it touches a file.
    std::shared_ptr<std::atomic<uint64_t>> m_folders = std::make_shared<std::atomic<uint64_t>>(0);
};
