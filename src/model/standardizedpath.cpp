#include "standardizedpath.h"

#include <QDir>

QString standardizedPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path
                                                      : QDir::current().absoluteFilePath(path));
}

QString standardizedPath(const QUrl& url)
{
    if (url.isLocalFile())
        return standardizedPath(url.toLocalFile());
    return url.path().isEmpty() ? QString() : QDir::cleanPath(url.path());
}

qsizetype indexOfFile(const QList<QUrl>& files, const QString& key)
{
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (standardizedPath(files[i]) == key)
            return i;
    }
    return -1;
}
