/*
 * Makes a path absolute against the current directory, then cleans it; empty input never reaches
 * that step.
 */
#include "standardizedpath.h"

#include <QDir>

QString standardizedPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path
                                                      : QDir::current().absoluteFilePath(path));
}
