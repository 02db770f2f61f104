#include "neighbourpreloader.h"

#include "backgroundwork.h"
#include "guithread.h"
#include "localfile.h"
#include "standardizedpath.h"

#include "audioplayer.h"
#include "audiosource.h"

#include <QPointer>
#include <QStringList>

#include <cstdlib>

NeighbourPreloader::NeighbourPreloader(std::function<Place()> place, QObject* parent)
    : QObject(parent), m_place(std::move(place))
{}

NeighbourPreloader::~NeighbourPreloader() = default;

void NeighbourPreloader::preloadNeighbours()
{
    const Place place = m_place();
    if (place.url.isEmpty())
        return;
    const qsizetype index = place.files.indexOf(standardizedPath(place.url));
    if (index < 0)
        return;
    QList<QUrl> candidates;
    QStringList keys;
    for (const qsizetype i : {index - 1, index + 1}) {
        if (i >= 0 && i < place.files.size()) {
            candidates.append(place.files.urls()[i]);
            keys.append(place.files.keys()[i]);
        }
    }

    std::erase_if(m_preloaded, [&](const auto& entry) { return !keys.contains(entry.first); });

    const QPointer<NeighbourPreloader> self(this);
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QString key = keys[i];
        if (m_preloaded.contains(key) || m_preloading.contains(key))
            continue;
        m_preloading.insert(key);
        BackgroundWork::start([self, key, url = candidates[i]] {
            const QString path = LocalFile::openablePath(url);
            auto player = std::make_shared<std::unique_ptr<AudioPlayer>>();
            if (auto created = AudioSource::openPlayer(path)) {
                *player = created.take();
                (*player)->prepareToPlay();
            }
            deliverToGuiThread([self, key, player] {
                if (self)
                    self->deliver(key, std::move(*player));
            });
        });
    }
}

std::unique_ptr<AudioPlayer> NeighbourPreloader::take(const QString& key)
{
    auto it = m_preloaded.find(key);
    if (it == m_preloaded.end())
        return nullptr;
    std::unique_ptr<AudioPlayer> player = std::move(it->second);
    m_preloaded.erase(it);
    return player;
}

void NeighbourPreloader::deliver(const QString& key, std::unique_ptr<AudioPlayer> player)
{
    m_preloading.erase(key);
    if (!player)
        return;
    const Place place = m_place();
    if (place.url.isEmpty())
        return;
    const qsizetype current = place.files.indexOf(standardizedPath(place.url));
    const qsizetype neighbour = place.files.indexOf(key);
    if (current < 0 || neighbour < 0)
        return;
    // The user may have moved on since: keep only a player of a current neighbour.
    if (std::abs(current - neighbour) == 1)
        m_preloaded[key] = std::move(player);
}
