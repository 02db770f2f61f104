/*
 * Reduces a path or URL to one cleaned text, taking local URLs through the path overload.
 */
#include "standardizedpath.h"

#include "localfile.h"

#include <QDir>

QString standardizedPath(const QString& path)
{
    // Without this, an empty path would become the working directory.
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path
                                                      : QDir::current().absoluteFilePath(path));
}

QString standardizedPath(const QUrl& url)
{
    if (url.isLocalFile())
        return standardizedPath(LocalFile::path(url));
    return url.path().isEmpty() ? QString() : QDir::cleanPath(url.path());
}
