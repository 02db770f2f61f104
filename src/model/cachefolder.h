#pragma once

#include <QString>

// The player's cache folder: $XDG_CACHE_HOME (or ~/.cache)/us.tolvane.player. Any thread.
QString playerCacheFolder();
