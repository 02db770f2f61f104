#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class SettingsStore;

// The per-user settings store: one INI file, $XDG_CONFIG_HOME/us.tolvane.player/
// us.tolvane.player.conf. A setter returns at once: every Settings on the file in this process
// reads the new value from then on, and a writer thread puts it on disk moments later, changes
// in the order they were made (SettingsStore). flush() waits for the disk; the way out of the
// application calls it. A corrupt or unreadable file reads as absent keys and never stops the
// player; a write keeps every other key that could be read. Any number of instances may be
// open on the file in one process (they share one store). GUI thread.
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

    // Returns once every change made so far through any Settings on this file is on disk.
    void flush();

private:
    std::shared_ptr<SettingsStore> m_store;
};
