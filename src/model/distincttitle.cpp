#include "distincttitle.h"

#include "mediatitle.h"

QString distinctTitle(const QUrl& file, const QList<QUrl>& folderFiles)
{
    const QString name = file.fileName();
    const QString title = mediaTitle(name);
    const QUrl folder = file.adjusted(QUrl::RemoveFilename);
    for (const QUrl& other : folderFiles) {
        const QString otherName = other.fileName();
        if (otherName != name && mediaTitle(otherName) == title &&
            other.adjusted(QUrl::RemoveFilename) == folder)
            return name;
    }
    return title;
}
