/*
 * Opens the players of the files one step before and after the loaded one ahead of time.
 * preloadNeighbours() and reaim() mark a key as in preparation and start a job; the job opens,
 * levels and aims the player on the pool; deliver() then clears the mark and keeps the player if
 * it is still wanted, until take() moves it out. The maps and sets belong to the GUI thread, while
 * jobs work on copies and on one shared atomic flag per measurement. A neighbour of unknown
 * loudness is measured in a second job, whose result comes back as a signal.
 */
#include "neighbourpreloader.h"

#include "backgroundwork.h"
#include "guithread.h"
#include "localfile.h"
#include "loudnesscache.h"
#include "peaks.h"
#include "standardizedurl.h"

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
    // The list does not wrap round: at index 0 of 3 files, -1 fails the bounds check and only file
    // 1 is a candidate.
    for (const qsizetype i : {index - 1, index + 1}) {
        if (i >= 0 && i < place.files.size()) {
            candidates.append(place.files.urls()[i]);
            keys.append(place.files.keys()[i]);
        }
    }

    std::erase_if(m_preloaded, [&](const auto& entry) { return !keys.contains(entry.first); });
    // A measurement not started yet is not worth its decode once its file is no neighbour.
    std::erase_if(m_measurements, [&](const auto& entry) {
        if (keys.contains(entry.first))
            return false;
        // The job holds its own reference to the flag, so it reads false even after the entry is
        // gone. If the file becomes a neighbour again, prepare() makes a new flag and the old job
        // stays cancelled.
        entry.second->store(false);
        return true;
    });

    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (!m_preloaded.contains(keys[i]) && !m_preloading.contains(keys[i]))
            prepare(keys[i], candidates[i], place);
    }
}

double NeighbourPreloader::gainAt(const Place& place, const QString& key)
{
    if (!place.levelMatch || !place.loudness)
        return 1.0;
    return LevelMatch::gain(place.loudness(key));
}

void NeighbourPreloader::reaim()
{
    if (m_preloaded.empty())
        return;
    const Place place = m_place();
    for (const auto& [key, prepared] : m_preloaded) {
        // Otherwise each tick would queue another preparation until the first is delivered.
        if (m_preloading.contains(key))
            continue;
        const double behind = (place.aim - prepared.aim) * prepared.player->duration();
        // For a 100 s file prepared at 0.50, an aim of 0.51 is 1 s ahead and keeps the player;
        // 0.53 is 3 s ahead and 0.49 is before it, so both prepare again.
        const bool stale = place.aim <= 0 ? prepared.aim > 0 : behind < 0 || behind > reaimSeconds;
        if (!stale && prepared.gain == gainAt(place, key))
            continue;
        const qsizetype index = place.files.indexOf(key);
        if (index >= 0)
            prepare(key, place.files.urls()[index], place);
    }
}

void NeighbourPreloader::prepare(const QString& key, const QUrl& url, const Place& place)
{
    m_preloading.insert(key);
    // Jobs carry this pointer but test it only on the GUI thread.
    const QPointer<NeighbourPreloader> self(this);
    const double aim = place.aim;
    const bool levelMatch = place.levelMatch;
    const std::optional<Loudness> known = place.loudness ? place.loudness(key) : std::nullopt;
    auto& wanted = m_measurements[key];
    if (!wanted)
        wanted = std::make_shared<std::atomic<bool>>(true);
    BackgroundWork::start(
        [self, key, url, aim, levelMatch, known, wanted = wanted, output = m_output] {
            const std::stop_token stop = BackgroundWork::stopToken();
            if (stop.stop_requested())
                return;
            const QString path = LocalFile::openablePath(url);
            std::optional<Loudness> loudness = known;
            if (!loudness)
                loudness = LoudnessCache::shared().findWhenRead(key, path);
            const double gain = levelMatch ? LevelMatch::gain(loudness) : 1.0;
            // The shared holder keeps the delivering lambda copyable, which a captured unique_ptr
            // would not.
            auto player = std::make_shared<std::unique_ptr<AudioPlayer>>();
            auto created = AudioSource::openPlayer(path, output);
            if (stop.stop_requested())
                return;
            if (created) {
                *player = created.take();
                (*player)->setGain(static_cast<float>(gain));
                // The length is known only once the file is open: an aim of 0.25 in 200 s starts
                // at 50 s.
                if (aim > 0)
                    (*player)->setCurrentTime(aim * (*player)->duration());
                (*player)->prepareToPlay();
            }
            // Noted before the delivery, since the GUI thread may empty the holder while this job
            // goes on.
            const bool opened = *player != nullptr;
            const bool found = opened && loudness && !known;
            deliverToGuiThread([self, key, player, aim, gain, found, loudness] {
                if (!self)
                    return;
                // Emitted before the player is kept, so that a directly connected receiver can
                // know the loudness by the time reaim() compares gains.
                if (found)
                    Q_EMIT self->loudnessKnown(key, *loudness);
                self->deliver(key, std::move(*player), aim, gain);
            });
            if (loudness || !opened)
                return;
            // Measured in a job of its own, queued behind the preparations asked for so far:
            // stepping to a neighbour need not wait for a measurement.
            BackgroundWork::start([self, key, path, wanted] {
                const std::stop_token stop = BackgroundWork::stopToken();
                // Checked once, at the start: a measurement under way goes on when its file stops
                // being a neighbour, and its result is still stored.
                if (!wanted->load() || stop.stop_requested())
                    return;
                const std::optional<Loudness> measured =
                    computePeaksAndLoudness(path, 1, 0, stop).loudness;
                if (!measured)
                    return;
                LoudnessCache::shared().store(key, path, *measured);
                deliverToGuiThread([self, key, measured] {
                    if (self)
                        Q_EMIT self->loudnessKnown(key, *measured);
                });
            });
        });
}

std::unique_ptr<AudioPlayer> NeighbourPreloader::take(const QString& key)
{
    auto it = m_preloaded.find(key);
    if (it == m_preloaded.end())
        return nullptr;
    std::unique_ptr<AudioPlayer> player = std::move(it->second.player);
    m_preloaded.erase(it);
    return player;
}

void NeighbourPreloader::deliver(const QString& key, std::unique_ptr<AudioPlayer> player,
                                 double aim, double gain)
{
    // Cleared even when opening failed, so that a later preloadNeighbours() can try again.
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
        m_preloaded[key] = Prepared{std::move(player), aim, gain};
}
