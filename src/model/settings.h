#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

// The per-user settings store: one INI file, $XDG_CONFIG_HOME/us.tolvane.player/
// us.tolvane.player.conf. Every write is on disk when the setter returns. A corrupt or
// unreadable file reads as absent keys and never stops the player; a write keeps every other
// key that could be read. Any number of instances may be open on the file in one process
// (they share Qt's cache of it). GUI thread.
class Settings {
public:
    Settings();
    explicit Settings(const QString& filePath);

    static QString defaultFilePath();
    QString filePath() const;

    // False when absent or not a bool ("true"/"false", "1"/"0", any letter case).
    bool boolValue(const QString& key) const;
    // 0 when absent or not a finite number.
    double doubleValue(const QString& key) const;
    bool contains(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setDouble(const QString& key, double value);

    // For values of other types (window geometry, lists of ids).
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

private:
    void write(const QString& key, const QVariant& value);

    mutable QSettings m_settings;
};
