#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// Whether a folder may have changed since a moment: an entry added, removed or renamed, a
// file written or its attributes changed, the folder itself moved or gone (inotify). A folder
// that cannot be watched (no inotify, its limit reached) counts as changed every time, so the
// caller looks as it did without a watch. GUI thread.
class FolderChanges : public QObject {
    Q_OBJECT

public:
    explicit FolderChanges(QObject* parent = nullptr);
    ~FolderChanges() override;

    // Watches folder from now on (another one before is dropped); it counts as changed until
    // settled() is called.
    void watch(const QString& folder);
    // What the folder holds now is known: changes count from here.
    void settled() { m_changed = false; }
    // True when the watched folder may differ from what it held at the last settled(), or no
    // folder is watched. Reads the events that have come, also before the event loop's turn.
    bool changed();
    QString folder() const { return m_folder; }

private:
    void readEvents();

    int m_fd = -1;
    int m_watch = -1;
    QString m_folder;
    bool m_changed = true;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
