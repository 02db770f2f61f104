/*
 * Reads and writes settings by key through the store opened for one file path, keeping no copy of
 * the values here. The typed readers accept values held as text as well as native ones, and turn a
 * missing or unfit value into false or 0. A caller that must tell a stored 0 from an absent one
 * therefore has to ask contains() too.
 */
#include "settings.h"

#include "settingsstore.h"

#include <QDir>
#include <QStandardPaths>

#include <cmath>

namespace {
const QString applicationID = QStringLiteral("us.tolvane.player");
}

Settings::Settings() : Settings(defaultFilePath()) {}

Settings::Settings(const QString& filePath) : m_store(SettingsStore::open(filePath)) {}

QString Settings::defaultFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(applicationID + QLatin1Char('/') + applicationID +
                                 QStringLiteral(".conf"));
}

QString Settings::filePath() const
{
    return m_store->filePath();
}

bool Settings::boolValue(const QString& key) const
{
    const QVariant v = m_store->value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Numbers stop here, so a stored integer 1 reads as false while the text "1" reads as true.
    if (v.typeId() != QMetaType::QString)
        return false;
    // QVariant would read any other non-empty text as true.
    const QString text = v.toString().trimmed();
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           text == QLatin1String("1");
}

double Settings::doubleValue(const QString& key) const
{
    const QVariant v = m_store->value(key);
    bool ok = false;
    double d = 0;
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        d = v.toDouble(&ok);
        break;
    case QMetaType::QString:
        d = v.toString().trimmed().toDouble(&ok);
        break;
    default:
        break;
    }
    // The texts "inf" and "nan" convert with ok set, so finiteness is tested separately.
    return ok && std::isfinite(d) ? d : 0.0;
}

bool Settings::contains(const QString& key) const
{
    return m_store->contains(key);
}

void Settings::setBool(const QString& key, bool value)
{
    m_store->setValue(key, value);
}

void Settings::setDouble(const QString& key, double value)
{
    m_store->setValue(key, value);
}

QVariant Settings::value(const QString& key) const
{
    return m_store->value(key);
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    m_store->setValue(key, value);
}

void Settings::remove(const QString& key)
{
    m_store->remove(key);
}

void Settings::flush()
{
    m_store->flush();
}
