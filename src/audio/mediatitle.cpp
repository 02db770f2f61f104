/*
 * Cuts a name at its last dot: "a.b.ogg" gives "a.b".
 */
#include "mediatitle.h"

QString mediaTitle(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}
