/*
 * Only builds the path, creating nothing; a relative XDG_CACHE_HOME is treated like an unset one.
 */
#include "cachefolder.h"

#include <QDir>

QString playerCacheFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(base + QStringLiteral("/us.tolvane.player"));
}
