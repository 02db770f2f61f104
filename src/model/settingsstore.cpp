#include "settingsstore.h"

#include <QFileInfo>
#include <QSettings>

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
    if (std::shared_ptr<SettingsStore> store = registry[key].lock())
        return store;
    auto store = std::make_shared<SettingsStore>(key);
    registry[key] = store;
    return store;
}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath))
{
    // A file Qt cannot parse gives the keys it could read; an unreadable one gives none.
    const QSettings file(m_filePath, QSettings::IniFormat);
    for (const QString& key : file.allKeys())
        m_values.insert(key, file.value(key));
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

void SettingsStore::hand(Change change)
{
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
        lock.unlock();
        write(batch);
        lock.lock();
        m_written = handed;
        m_changesWritten.notify_all();
    }
}

void SettingsStore::write(const std::vector<Change>& changes) const
{
    // Reads the file again first (when it changed), so keys this process never read survive.
    QSettings file(m_filePath, QSettings::IniFormat);
    for (const Change& change : changes) {
        if (change.value)
            file.setValue(change.key, *change.value);
        else
            file.remove(change.key);
    }
    // QSettings writes a new file and renames it over the old one, after syncing it to disk.
    // A file that cannot be written stays as it is; the values stay in memory.
    file.sync();
}
