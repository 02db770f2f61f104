#include "loudnesscache.h"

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

#include <algorithm>
#include <cmath>
#include <vector>

Q_LOGGING_CATEGORY(lcLoudness, "tolvane.model.loudness", QtCriticalMsg)

namespace {

// JSON has no infinities: silence is stored as null.
QJsonValue level(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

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

} // namespace

LoudnessCache& LoudnessCache::shared()
{
    static LoudnessCache cache(playerCacheFolder() + QStringLiteral("/loudness.json"));
    return cache;
}

LoudnessCache::LoudnessCache(QString filePath) : m_filePath(std::move(filePath)) {}

std::optional<Loudness> LoudnessCache::find(const QString& key, const QString& path)
{
    const QString stamp = fileStamp(path);
    if (stamp.isEmpty())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    readIfChanged();
    const auto found = m_entries.constFind(key);
    if (found == m_entries.cend() || found->stamp != stamp)
        return std::nullopt;
    return found->loudness;
}

void LoudnessCache::store(const QString& key, const QString& path, const Loudness& loudness)
{
    const QString stamp = fileStamp(path);
    if (stamp.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    readIfChanged();
    m_entries.insert(key, Entry{stamp, loudness, QDateTime::currentMSecsSinceEpoch()});
    if (m_entries.size() > maxEntries) {
        std::vector<std::pair<qint64, QString>> byAge;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            byAge.emplace_back(it->stored, it.key());
        std::sort(byAge.begin(), byAge.end());
        for (size_t k = 0; k < byAge.size() - maxEntries; ++k)
            m_entries.remove(byAge[k].second);
    }
    write();
}

void LoudnessCache::readIfChanged()
{
    const QString stamp = fileStamp(m_filePath);
    if (stamp == m_readStamp)
        return;
    m_readStamp = stamp;
    m_entries.clear();
    QFile file(m_filePath);
    // Far more than maxEntries take: not this program's file.
    if (file.size() > 64 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcLoudness) << "ignoring" << m_filePath << error.errorString();
        return;
    }
    const QJsonObject entries = document.object();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString fileStamp = entry.value(QLatin1String("stamp")).toString();
        const std::optional<double> integrated = levelFrom(entry.value(QLatin1String("lufs")));
        const std::optional<double> truePeak = levelFrom(entry.value(QLatin1String("dbtp")));
        if (fileStamp.isEmpty() || !integrated || !truePeak)
            continue;
        const auto stored = static_cast<qint64>(entry.value(QLatin1String("stored")).toDouble());
        m_entries.insert(it.key(), Entry{fileStamp, {*integrated, *truePeak}, stored});
    }
}

void LoudnessCache::write()
{
    QJsonObject entries;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        entries.insert(it.key(),
                       QJsonObject{{QStringLiteral("stamp"), it->stamp},
                                   {QStringLiteral("lufs"), level(it->loudness.integrated)},
                                   {QStringLiteral("dbtp"), level(it->loudness.truePeak)},
                                   {QStringLiteral("stored"), double(it->stored)}});
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        qCWarning(lcLoudness) << "cannot write" << m_filePath << file.errorString();
        return;
    }
    // What is on disk is what this process holds: no need to read it back.
    m_readStamp = fileStamp(m_filePath);
}
