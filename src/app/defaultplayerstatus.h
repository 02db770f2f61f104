#pragma once

#include <QObject>
#include <QString>

// Whether this player is the desktop's default application for audio: true when GIO names
// its desktop file as the default for each of the four core types (WAVE, AIFF, MP3, MPEG-4
// audio). One shared instance; the value changes only by refresh() and publish(), which notify
// even when it stays the same. GUI thread only, but for askDesktop().
//
// While a default-player command runs in the background (DefaultPlayer::toggleInBackground),
// refresh() leaves the value as it is: the command publishes what it finds when it ends, and
// GIO's lock, held by the command while it reads and writes a large mimeapps.list, would hold
// the GUI thread.
class DefaultPlayerStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDefault READ isDefault NOTIFY isDefaultChanged)

public:
    // The desktop file the player is registered under (packaging/install-for-user).
    static inline const QString desktopFileID = QStringLiteral("us.tolvane.player.desktop");
    // The core types, by their shared-mime-info names.
    static const QStringList& coreTypes();

    static DefaultPlayerStatus& shared();

    // What GIO says now. Any thread.
    static bool askDesktop();

    bool isDefault() const { return m_isDefault; }
    // Asks GIO again, unless a command is running.
    void refresh();
    // Asks GIO on a background job; the answer is published on the GUI thread.
    void refreshInBackground();
    void publish(bool isDefault);

    // A default-player command is on its way (set by the command).
    bool commandRunning() const { return m_commandRunning; }
    void setCommandRunning(bool running);

Q_SIGNALS:
    void isDefaultChanged(bool isDefault);
    // A command run in the background has ended, its finding published.
    void commandFinished();

private:
    DefaultPlayerStatus() = default;

    bool m_isDefault = false;
    bool m_commandRunning = false;
};
