#pragma once

#include <QObject>
#include <QString>

// Whether this player is the desktop's default application for audio: true when GIO names
// its desktop file as the default for each of the four core types (WAVE, AIFF, MP3, MPEG-4
// audio). One shared instance; the value changes only by refresh(), which notifies even when
// it stays the same. GUI thread only.
class DefaultPlayerStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDefault READ isDefault NOTIFY isDefaultChanged)

public:
    // The desktop file the player is registered under (packaging/install-for-user).
    static inline const QString desktopFileID = QStringLiteral("us.tolvane.player.desktop");
    // The core types, by their shared-mime-info names.
    static const QStringList& coreTypes();

    static DefaultPlayerStatus& shared();

    bool isDefault() const { return m_isDefault; }
    // Asks GIO again.
    void refresh();

Q_SIGNALS:
    void isDefaultChanged(bool isDefault);

private:
    DefaultPlayerStatus() = default;

    bool m_isDefault = false;
};
