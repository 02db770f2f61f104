#pragma once

#include "folderwatch.h"
#include "neighbourpreloader.h"
#include "playermodel.h"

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
