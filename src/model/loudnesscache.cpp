#include "loudnesscache.h"

#include "backgroundwork.h"
#include "boundedread.h"
#include "cachefolder.h"
#include "filestamp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcLoudness, "tolvane.model.loudness", QtCriticalMsg)

namespace {

struct Entry {
    QString stamp;
    Loudness loudness;
    qint64 stored = 0; // milliseconds since the epoch
};
using Entries = QHash<QString, Entry>;

// JSON has no infinities: silence is stored as null.
QJsonValue level(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

// The inverse of level(). An absent key arrives as an undefined value, not as null, so it is
// rejected instead of passing for silence.
std::optional<double> levelFrom(const QJsonValue& value)
{
    if (value.isNull())
        return -INFINITY;
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    // Far outside what any file measures: not written by this program.
    if (std::fabs(value.toDouble()) > 1000)
        return std::nullopt;
    return value.toDouble();
}

// Drops all but the maxEntries most recently stored; true when it dropped any.
bool prune(Entries& entries)
{
    if (entries.size() <= LoudnessCache::maxEntries)
        return false;
    std::vector<std::pair<qint64, QString>> byAge;
    byAge.reserve(size_t(entries.size()));
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        byAge.emplace_back(it->stored, it.key());
    std::sort(byAge.begin(), byAge.end());
    for (size_t k = 0; k < byAge.size() - LoudnessCache::maxEntries; ++k)
        entries.remove(byAge[k].second);
    return true;
}

Entries parse(const QString& filePath)
{
    const std::optional<BoundedRead> file =
        readAtMost(filePath, LoudnessCache::maxFileSize, Larger::Skip);
    if (!file || file->size > LoudnessCache::maxFileSize) {
        if (file || QFileInfo::exists(filePath))
            qCWarning(lcLoudness) << "ignoring" << filePath << "(no regular file, or too large)";
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file->bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcLoudness) << "ignoring" << filePath << error.errorString();
        return {};
    }
    Entries entries;
    const QJsonObject objects = document.object();
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString fileStamp = entry.value(QLatin1String("stamp")).toString();
        const std::optional<double> integrated = levelFrom(entry.value(QLatin1String("lufs")));
        const std::optional<double> truePeak = levelFrom(entry.value(QLatin1String("dbtp")));
        if (fileStamp.isEmpty() || !integrated || !truePeak)
            continue;
        const auto stored = static_cast<qint64>(entry.value(QLatin1String("stored")).toDouble());
        entries.insert(it.key(), Entry{fileStamp, {*integrated, *truePeak}, stored});
    }
    return entries;
}

} // namespace

struct LoudnessCache::State {
    explicit State(QString path) : filePath(std::move(path)) {}

    const QString filePath;
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    Entries entries;        // guarded by mutex
    QString readStamp;      // guarded by mutex: the cache file's when last read or written
    bool read = false;      // guarded by mutex: entries hold what readStamp's file held
    bool reading = false;   // guarded by mutex: a read is under way
    std::thread::id reader; // guarded by mutex
    std::mutex writing;     // held through a write of the file: one at a time, newest last

    // Reads the file on this thread, unless another read is under way; false when it was.
    bool readFile()
    {
        QString stamp;
        {
            const std::lock_guard lock(mutex);
            if (reading)
                return false;
            reading = true;
            stamp = fileStamp(filePath);
        }
        // Stamped first: a change while it is read shows as a newer file on the next look.
        Entries fresh = parse(filePath);
        // Written back small before anyone sees the entries.
        if (prune(fresh)) {
            const std::lock_guard writeLock(writing);
            if (const std::optional<QString> written = writeFile(fresh))
                stamp = *written;
        }
        {
            const std::lock_guard lock(mutex);
            entries = std::move(fresh);
            readStamp = stamp;
            read = true;
            reading = false;
            reader = std::this_thread::get_id();
        }
        changed.notify_all();
        return true;
    }

    // Starts a read in the background unless one is under way.
    void readInBackground(const std::shared_ptr<State>& self)
    {
        {
            const std::lock_guard lock(mutex);
            if (reading)
                return;
        }
        const bool started = BackgroundWork::startPrompt([self] { self->readFile(); });
        if (!started) {
            // On the way out: nobody is to wait for it.
            const std::lock_guard lock(mutex);
            read = true;
            changed.notify_all();
        }
    }

    // Whether the entries are those of the file on disk now; holding mutex.
    bool current() const { return read && !reading && fileStamp(filePath) == readStamp; }

    // Waits until the entries are current, reading the file here when another process changed
    // it; returns with lock held. False when the application is on its way out first.
    bool waitUntilCurrent(std::unique_lock<std::mutex>& lock)
    {
        const std::stop_token stop = BackgroundWork::stopToken();
        for (;;) {
            if (!changed.wait(lock, stop, [this] { return read && !reading; }))
                return false;
            if (fileStamp(filePath) == readStamp)
                return true;
            lock.unlock();
            readFile();
            lock.lock();
        }
    }

    void write()
    {
        const std::lock_guard writeLock(writing);
        Entries snapshot;
        {
            const std::lock_guard lock(mutex);
            snapshot = entries;
        }
        const std::optional<QString> written = writeFile(snapshot);
        if (!written)
            return;
        // What is on disk is what this process held: no need to read it back (a store that
        // came in meanwhile writes again behind this).
        const std::lock_guard lock(mutex);
        readStamp = *written;
    }

    // Replaces the file with the entries; the new file's stamp, absent when it failed.
    std::optional<QString> writeFile(const Entries& snapshot) const
    {
        QJsonObject objects;
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
            objects.insert(it.key(),
                           QJsonObject{{QStringLiteral("stamp"), it->stamp},
                                       {QStringLiteral("lufs"), level(it->loudness.integrated)},
                                       {QStringLiteral("dbtp"), level(it->loudness.truePeak)},
                                       {QStringLiteral("stored"), double(it->stored)}});
        }
        QDir().mkpath(QFileInfo(filePath).absolutePath());
        // A FIFO or a link to a device in its place goes: the save would write through it.
        if (QFileInfo::exists(filePath) && !QFileInfo(filePath).isFile())
            QFile::remove(filePath);
        QSaveFile file(filePath);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QJsonDocument(objects).toJson(QJsonDocument::Compact)) < 0 ||
            !file.commit()) {
            qCWarning(lcLoudness) << "cannot write" << filePath << file.errorString();
            return std::nullopt;
        }
        return fileStamp(filePath);
    }
};

LoudnessCache& LoudnessCache::shared()
{
    // Never destroyed: a job may still look something up while the statics go.
    static LoudnessCache* const cache =
        new LoudnessCache(playerCacheFolder() + QStringLiteral("/loudness.json"));
    return *cache;
}

LoudnessCache::LoudnessCache(QString filePath)
    : m_filePath(std::move(filePath)), m_state(std::make_shared<State>(m_filePath))
{
    m_state->readInBackground(m_state);
}

// A read under way holds the state and ends by itself.
LoudnessCache::~LoudnessCache() = default;

std::optional<Loudness> LoudnessCache::find(const QString& key, const QString& path)
{
    const QString stamp = fileStamp(path);
    if (stamp.isEmpty())
        return std::nullopt;
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->current()) {
            const auto found = m_state->entries.constFind(key);
            if (found == m_state->entries.cend() || found->stamp != stamp)
                return std::nullopt;
            return found->loudness;
        }
        if (!m_state->read || m_state->reading)
            return std::nullopt;
    }
    // Changed by another process: what this process holds may be gone from it.
    m_state->readInBackground(m_state);
    return std::nullopt;
}

std::optional<Loudness> LoudnessCache::findWhenRead(const QString& key, const QString& path)
{
    const QString stamp = fileStamp(path);
    if (stamp.isEmpty())
        return std::nullopt;
    std::unique_lock lock(m_state->mutex);
    if (!m_state->waitUntilCurrent(lock))
        return std::nullopt;
    const auto found = m_state->entries.constFind(key);
    if (found == m_state->entries.cend() || found->stamp != stamp)
        return std::nullopt;
    return found->loudness;
}

void LoudnessCache::store(const QString& key, const QString& path, const Loudness& loudness)
{
    const QString stamp = fileStamp(path);
    if (stamp.isEmpty())
        return;
    {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->waitUntilCurrent(lock))
            return;
        m_state->entries.insert(key, Entry{stamp, loudness, QDateTime::currentMSecsSinceEpoch()});
        prune(m_state->entries);
    }
    m_state->write();
}

void LoudnessCache::waitUntilRead()
{
    std::unique_lock lock(m_state->mutex);
    m_state->waitUntilCurrent(lock);
}

std::thread::id LoudnessCache::readerThread() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->reader;
}
