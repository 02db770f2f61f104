#pragma once

#include "playermodel.h"

#include <QStringList>

// A look at the model's private caches, for the tests of preloading and the folder scan.
struct PlayerModelProbe {
    static QStringList preloaded(const PlayerModel& model)
    {
        QStringList keys;
        for (const auto& entry : model.m_preloaded)
            keys.append(entry.first);
        return keys;
    }
    static QStringList preloading(const PlayerModel& model)
    {
        QStringList keys(model.m_preloading.begin(), model.m_preloading.end());
        return keys;
    }
    static const InfoCache& infoCache(const PlayerModel& model) { return model.m_infoCache; }
};
