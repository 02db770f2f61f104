/*
 * Reads a file's tags and stores its cover on a background task, then emits the result on the GUI
 * thread.
 */
#include "tracktagloader.h"

#include "coverartcache.h"

#include "backgroundwork.h"
#include "guithread.h"

#include "audiosource.h"

#include <QPointer>

TrackTagLoader::TrackTagLoader(QObject* parent) : QObject(parent) {}

void TrackTagLoader::load(const QUrl& url, const QString& path)
{
    const quint64 load = ++m_load;
    const QPointer<TrackTagLoader> self(this);
    BackgroundWork::start([self, load, url, path] {
        const MediaTags read = AudioSource::tags(path);
        Tags tags{read.artists, read.album, {}};
        if (!read.cover.isEmpty()) {
            const QString art = CoverArtCache::shared().store(read.cover, read.coverExtension);
            if (!art.isEmpty())
                tags.artUrl = QUrl::fromLocalFile(art);
        }
        deliverToGuiThread([self, load, url, tags] {
            // Both load() and forget() raise the number: if request 4 is still reading when 5
            // starts, the answer to 4 no longer matches and is dropped.
            if (self && self->m_load == load)
                Q_EMIT self->loaded(url, tags);
        });
    });
}

void TrackTagLoader::forget()
{
    ++m_load;
}
