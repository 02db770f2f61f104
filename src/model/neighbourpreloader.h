#pragma once

#include "filelist.h"
#include "loudness.h"

#include "audioplayer.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

class AudioPlayer;

// Ready players for the files just before and after the loaded one in its folder's list, so
// that stepping to them starts at once. A player is prepared on the background pool (an Ogg
// Vorbis neighbour is decoded there) and handed back on the GUI thread, where it is kept only
// if its file is still a neighbour. GUI thread; files are keyed by standardized path.
//
// Each preparation also finds the neighbour's loudness: in the LoudnessCache, or, after the
// player has been handed back, by reading the whole file (at background priority, as the rest)
// and storing it there. A player is prepared with the level-matching gain its loudness gives
// (unity while that is not known), and prepared again when that gain changes.
class NeighbourPreloader : public QObject {
    Q_OBJECT

public:
    // Where the loaded file stands: its URL (empty when nothing is loaded) and the list of its
    // folder. Asked at every call of preloadNeighbours() and at every delivery; cheap to ask,
    // and finding a file in it is one lookup, so neither grows with the folder.
    struct Place {
        QUrl url;
        FileList files;
        // Where a neighbour is to start, as a fraction of its length: the kept position when
        // keep position is on, else 0.
        double aim = 0;
        // Whether files play level-matched, and the loudness known for a file (by key).
        bool levelMatch = false;
        std::function<std::optional<Loudness>(const QString& key)> loudness = nullptr;
    };

    explicit NeighbourPreloader(std::function<Place()> place, QObject* parent = nullptr);
    ~NeighbourPreloader() override;

    // Drops the players of files that are no longer neighbours (they were never started) and
    // starts a preparation for each neighbour that has neither a player nor one coming. Does
    // nothing while the loaded file is not in the list (its folder's scan has not delivered).
    void preloadNeighbours();
    // Prepares again, at the place's aim, each ready player that its aim has left behind: one
    // aimed elsewhere than the start when the aim is the start, one aimed past it, and one
    // more than reaimSeconds of its file before it (setting it there would decode too much);
    // also each one prepared with another gain than level matching now gives.
    // Cheap to call at every tick; the ready player stays until the new one is there.
    void reaim();
    // Where the players prepared from now on play; the default output until set.
    void setOutputFactory(OutputFactory output) { m_output = std::move(output); }
    // The prepared player of the file, taken out; null when there is none.
    std::unique_ptr<AudioPlayer> take(const QString& key);

    static constexpr double reaimSeconds = 2;

Q_SIGNALS:
    // A neighbour's loudness, found in the cache or measured; a measurement may arrive after
    // the file stopped being a neighbour.
    void loudnessKnown(const QString& key, const Loudness& loudness);

private:
    friend struct PlayerModelProbe; // tests look at the players

    struct Prepared {
        std::unique_ptr<AudioPlayer> player;
        double aim = 0; // where it stands, as a fraction of its length
        double gain = 1;
    };

    // The gain a player of the file is to have at the place.
    static double gainAt(const Place& place, const QString& key);
    void prepare(const QString& key, const QUrl& url, const Place& place);
    void deliver(const QString& key, std::unique_ptr<AudioPlayer> player, double aim, double gain);

    std::function<Place()> m_place;
    OutputFactory m_output;
    // Ready players, never started.
    std::map<QString, Prepared> m_preloaded;
    // Being prepared right now: at most one preparation per file.
    std::set<QString> m_preloading;
    // Whether a neighbour's measurement is still wanted when it starts, by key: false once the
    // file is no neighbour any more. Read by the jobs on the pool.
    std::map<QString, std::shared_ptr<std::atomic<bool>>> m_measurements;
};
