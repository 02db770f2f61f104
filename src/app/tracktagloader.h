#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// The tags of the file the desktop's media controls show: artist, album and the embedded cover
// as a file of the CoverArtCache. Read on the background pool, never on the GUI thread, and
// handed back queued; only the answer to the newest request arrives. GUI thread.
class TrackTagLoader : public QObject {
    Q_OBJECT

public:
    struct Tags {
        QStringList artists;
        QString album;
        QUrl artUrl; // a file: URL, or empty
        bool operator==(const Tags&) const = default;
    };

    explicit TrackTagLoader(QObject* parent = nullptr);

    // path: where to read the file; url: what the answer names.
    void load(const QUrl& url, const QString& path);
    // Drops the answer still on its way.
    void forget();

Q_SIGNALS:
    void loaded(const QUrl& url, const TrackTagLoader::Tags& tags);

private:
    quint64 m_load = 0;
};
