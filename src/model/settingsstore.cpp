#include "settingsstore.h"

#include "boundedread.h"
#include "settingskeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <map>
#include <utility>

std::shared_ptr<SettingsStore> SettingsStore::open(const QString& filePath)
{
    // One store per file: two would each write their own view of it over the other's.
    static std::mutex registryMutex;
    static std::map<QString, std::weak_ptr<SettingsStore>> registry;

    const QString key = QFileInfo(filePath).absoluteFilePath();
    const std::lock_guard lock(registryMutex);
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    if (std::shared_ptr<SettingsStore> store = registry[key].lock()) {
        store->reloadIfChangedOnDisk();
        return store;
    }
    auto store = std::make_shared<SettingsStore>(key);
    registry[key] = store;
    return store;
}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath))
{
    // Stamped first: a change in between shows as a newer file on the next look.
    m_seen = stampOf(m_filePath);
    bool oversized = false;
    m_values = read(m_filePath, &oversized);
    if (oversized) {
        // Shrunk right away, so that neither the next write nor the next start pays for it.
        m_pending.push_back({QString(), std::nullopt});
        ++m_handed;
    }
    m_writer = std::jthread([this](std::stop_token stop) { writeLoop(std::move(stop)); });
}

// m_writer, the last member, goes first: it writes what is left, then ends.
SettingsStore::~SettingsStore() = default;

QVariant SettingsStore::value(const QString& key) const
{
    const std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

bool SettingsStore::contains(const QString& key) const
{
    const std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

void SettingsStore::setValue(const QString& key, const QVariant& value)
{
    hand({key, value});
}

void SettingsStore::remove(const QString& key)
{
    hand({key, std::nullopt});
}

void SettingsStore::flush()
{
    std::unique_lock lock(m_mutex);
    const quint64 target = m_handed;
    m_changesWritten.wait(lock, [&] { return m_written >= target; });
}

std::optional<SettingsStore::Stamp> SettingsStore::stampOf(const QString& filePath)
{
    struct stat status {};
    if (::stat(QFile::encodeName(filePath).constData(), &status) != 0)
        return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    return Stamp{quint64(status.st_dev),      quint64(status.st_ino),      qint64(status.st_size),
                 nanoseconds(status.st_mtim), nanoseconds(status.st_ctim), S_ISREG(status.st_mode)};
}

QHash<QString, QVariant> SettingsStore::read(const QString& filePath, bool* oversized)
{
    // Read through the descriptor that was checked: a FIFO or a device in the file's place
    // reads as no file, and no more than readLimit is ever read, whatever the size.
    const std::optional<BoundedRead> file = readAtMost(filePath, readLimit);
    *oversized = file && file->size > sizeLimit;
    if (!file)
        return {};
    if (*oversized)
        return parse(playerKeysIn(file->bytes.left(readLimit), file->size <= readLimit));
    // A file Qt cannot parse gives the keys it could read.
    return parse(file->bytes);
}

QByteArray SettingsStore::playerKeysIn(const QByteArray& text, bool whole)
{
    // QSettings would parse all of it (seconds for 50 MB) and hold it in memory: the lines of
    // the player's keys are picked out of the text instead, and QSettings reads just those.
    QByteArray picked = "[General]\n";
    bool inGeneral = true; // keys before any section are general ones
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        // The last line of a prefix may be cut short.
        if (end < 0 && !whole)
            break;
        if (end < 0)
            end = text.size();
        const QByteArrayView line = QByteArrayView(text).sliced(start, end - start).trimmed();
        start = end + 1;
        // Longer than any value of the player's.
        if (line.size() > maxLineLength)
            continue;
        if (line.startsWith('[')) {
            inGeneral = line == "[General]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGeneral || equals <= 0)
            continue;
        const QString key = QString::fromLatin1(line.first(equals).trimmed());
        if (SettingsKeys::all.contains(key))
            picked += line.toByteArray() + '\n';
    }
    return picked;
}

QHash<QString, QVariant> SettingsStore::parse(const QByteArray& text)
{
    // QSettings parses files only: the text goes through a private one of its own.
    QTemporaryFile copy(QDir::temp().filePath(QStringLiteral("tolvane-settings.XXXXXX")));
    if (!copy.open() || copy.write(text) != text.size() || !copy.flush())
        return {};
    const QSettings parsed(copy.fileName(), QSettings::IniFormat);
    QHash<QString, QVariant> values;
    for (const QString& key : parsed.allKeys())
        values.insert(key, parsed.value(key));
    return values;
}

void SettingsStore::reloadIfChangedOnDisk()
{
    std::optional<Stamp> seen;
    quint64 handed = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Changes of our own on their way to the disk are newer than whatever it holds.
        if (m_writing || !m_pending.empty())
            return;
        seen = m_seen;
        handed = m_handed;
    }
    const std::optional<Stamp> now = stampOf(m_filePath);
    if (now == seen)
        return;
    bool oversized = false;
    QHash<QString, QVariant> values = read(m_filePath, &oversized);
    const std::lock_guard lock(m_mutex);
    if (m_handed != handed)
        return;
    m_values = std::move(values);
    m_seen = now;
    if (oversized) {
        m_pending.push_back({QString(), std::nullopt});
        ++m_handed;
        m_changesWaiting.notify_one();
    }
}

void SettingsStore::hand(Change change)
{
    if (change.key.isEmpty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        if (change.value)
            m_values.insert(change.key, *change.value);
        else
            m_values.remove(change.key);
        m_pending.push_back(std::move(change));
        ++m_handed;
    }
    m_changesWaiting.notify_one();
}

void SettingsStore::writeLoop(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Once stopped, this returns at once: false when nothing is left to write.
        if (!m_changesWaiting.wait(lock, stop, [this] { return !m_pending.empty(); }))
            return;
        // Everything waiting goes in one file write: a burst of changes costs one sync.
        const std::vector<Change> batch = std::exchange(m_pending, {});
        const quint64 handed = m_handed;
        m_writing = true;
        lock.unlock();
        write(batch);
        const std::optional<Stamp> stamp = stampOf(m_filePath);
        lock.lock();
        m_writing = false;
        m_seen = stamp;
        m_written = handed;
        m_changesWritten.notify_all();
    }
}

void SettingsStore::write(const std::vector<Change>& changes) const
{
    // Grown past the limit (also by another process since): rewriting it through QSettings
    // would parse and write all of it for each change. No regular file (a FIFO would block
    // QSettings' read for good): replaced by one.
    if (const std::optional<Stamp> stamp = stampOf(m_filePath);
        stamp && (stamp->size > sizeLimit || !stamp->regular))
        return writePlayerKeysOnly();
    // Reads the file again first (when it changed), so keys this process never read survive.
    QSettings file(m_filePath, QSettings::IniFormat);
    for (const Change& change : changes) {
        if (change.key.isEmpty())
            continue;
        if (change.value)
            file.setValue(change.key, *change.value);
        else
            file.remove(change.key);
    }
    // QSettings writes a new file and renames it over the old one, after syncing it to disk.
    // A file that cannot be written stays as it is; the values stay in memory.
    file.sync();
}

void SettingsStore::writePlayerKeysOnly() const
{
    QHash<QString, QVariant> values;
    {
        // Every change handed so far is in memory: the file gets the newest state.
        const std::lock_guard lock(m_mutex);
        values = m_values;
    }
    const QString aside = m_filePath + QStringLiteral(".small");
    QFile::remove(aside);
    {
        QSettings file(aside, QSettings::IniFormat);
        for (const QString& key : SettingsKeys::all) {
            if (const auto value = values.constFind(key); value != values.cend())
                file.setValue(key, *value);
        }
        file.sync();
        if (file.status() != QSettings::NoError) {
            QFile::remove(aside);
            return;
        }
    }
    // Replaces the big file in one step: a reader sees the old file or the new one.
    if (::rename(QFile::encodeName(aside).constData(), QFile::encodeName(m_filePath).constData()) !=
        0)
        QFile::remove(aside);
}
