#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

// The contents of one settings file, shared by every Settings on that file in this process,
// and the thread that writes them to disk.
//
// Reads and changes work on memory and return at once: a change is visible to every reader the
// moment it is made. The writer thread then applies the changes to the file in the order they
// were made, a batch at a time, through QSettings, which keeps every other key it could read
// from the file, replaces the file atomically and syncs it to disk. So the window never waits
// for the disk, and a crash loses at most the changes of the last moments, never the file.
// flush() waits until everything changed so far is on disk.
//
// The file is read when the first Settings on it opens the store, and again when another
// Settings opens it and the file has changed on disk since the store last read or wrote it
// (another process wrote it) - unless changes of the store's own are on their way: those win.
// Thread-safe; the store's lock is never held during file I/O. It lives as long as a Settings
// holds it; its destruction writes what is left and waits for it.
//
// A file larger than sizeLimit (the player's own keys take a few hundred bytes) holds other
// programs' or damaged bulk, which would make every write parse and rewrite all of it: such a
// file is read for the player's keys only (SettingsKeys::all, each on a line of at most
// maxLineLength), and rewritten at once with those alone; the rest is dropped. Only its first
// readLimit bytes are read: the player's keys lead a file it wrote (QSettings writes the
// [General] section first, and keeps the order of the sections it found), and a file grows
// past the limit by what others append. So the cost of a read or a write never grows with
// what the player does not know, and the start never waits for a huge file. The file is
// opened as a regular file only: anything else in its place reads as no file, and is replaced
// by one at the first write.
class SettingsStore {
public:
    static constexpr qint64 sizeLimit = 256 * 1024;
    static constexpr qint64 readLimit = 4 * 1024 * 1024;
    static constexpr qint64 maxLineLength = 64 * 1024;

    // The open store of filePath, or a new one read from disk when none is open.
    static std::shared_ptr<SettingsStore> open(const QString& filePath);

    explicit SettingsStore(QString filePath);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QString filePath() const { return m_filePath; }

    // Invalid when absent.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Returns once every change made before the call has been written (or has failed to be:
    // an unwritable file never blocks the caller for longer than the attempt).
    void flush();

private:
    // A value to store, or none to remove the key. An empty key changes nothing; it only makes
    // the writer look at the file.
    struct Change {
        QString key;
        std::optional<QVariant> value;
    };
    // What tells one version of the file from another; absent when there is no file.
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool regular = true;
        bool operator==(const Stamp&) const = default;
    };
    static std::optional<Stamp> stampOf(const QString& filePath);
    // oversized: set when the file was past sizeLimit and only the player's keys were read.
    static QHash<QString, QVariant> read(const QString& filePath, bool* oversized);
    // The lines of the player's keys in text, as a file of their own; whole: text is all of the
    // file, not a prefix whose last line may be cut.
    static QByteArray playerKeysIn(const QByteArray& text, bool whole);
    static QHash<QString, QVariant> parse(const QByteArray& text);

    void reloadIfChangedOnDisk();
    void hand(Change change);
    void writeLoop(std::stop_token stop);
    void write(const std::vector<Change>& changes) const;
    // Replaces the file with the player's keys as they are in memory.
    void writePlayerKeysOnly() const;

    const QString m_filePath; // immutable

    mutable std::mutex m_mutex;
    QHash<QString, QVariant> m_values; // guarded by m_mutex
    std::vector<Change> m_pending;     // guarded by m_mutex; oldest first
    bool m_writing = false;            // guarded by m_mutex: the writer has a batch in hand
    quint64 m_handed = 0;              // guarded by m_mutex: changes handed to the writer
    quint64 m_written = 0;             // guarded by m_mutex: changes the writer is done with
    std::optional<Stamp> m_seen;       // guarded by m_mutex: the file as last read or written
    std::condition_variable_any m_changesWaiting;
    std::condition_variable m_changesWritten;

    // Last: started once everything above exists, and stopped (after writing what is left)
    // before any of it goes.
    std::jthread m_writer;
};
