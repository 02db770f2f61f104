/*
 * Gives a local file's URL the same identity as its plain path.
 */
#include "standardizedurl.h"

#include "localfile.h"

#include <QDir>

QString standardizedPath(const QUrl& url)
{
    if (url.isLocalFile())
        return standardizedPath(LocalFile::path(url));
    return url.path().isEmpty() ? QString() : QDir::cleanPath(url.path());
}
