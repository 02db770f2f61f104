#pragma once

#include "folderwatch.h"
#include "neighbourpreloader.h"
#include "playermodel.h"

#include "audioplayer.h"

#include <QHash>

#include <QStringList>

// A look into the model's companions, for the tests of preloading and the folder scan.
struct PlayerModelProbe {
    static QStringList preloaded(const NeighbourPreloader& preloader)
    {
        QStringList keys;
        for (const auto& entry : preloader.m_preloaded)
            keys.append(entry.first);
        return keys;
    }
    static QStringList preloading(const NeighbourPreloader& preloader)
    {
        return QStringList(preloader.m_preloading.begin(), preloader.m_preloading.end());
    }
    static const InfoCache& infoCache(const FolderWatch& watch) { return watch.m_lastScan.cache; }
    static AudioPlayer* player(const PlayerModel& model) { return model.m_player.get(); }
    static PeakLoader& peakLoader(PlayerModel& model) { return model.m_peakLoader; }
    // A spectrogram of more columns is to be asked for once the view rests.
    static bool spectrogramPending(const PlayerModel& model)
    {
        return model.m_spectrogramTimer.isActive();
    }
    // The gain of each ready neighbour player, by key.
    static QHash<QString, float> preloadedGains(const PlayerModel& model)
    {
        QHash<QString, float> gains;
        for (const auto& entry : model.m_preloader.m_preloaded)
            gains.insert(entry.first, entry.second.player->gain());
        return gains;
    }

    static QStringList preloaded(const PlayerModel& model) { return preloaded(model.m_preloader); }
    static QStringList preloading(const PlayerModel& model)
    {
        return preloading(model.m_preloader);
    }
    static const InfoCache& infoCache(const PlayerModel& model)
    {
        return infoCache(model.m_folderWatch);
    }
};
