/*
 * Decides between a file's short title and its full name by indexing a list once under folder and
 * title. Only keys that occur with two different names are kept, so a lookup needs no second pass
 * over the list.
 */
#include "distincttitle.h"

#include "mediatitle.h"

SharedTitles::SharedTitles(const QList<QUrl>& files)
{
    // The first name seen with each title in each folder; another name with it makes it shared.
    QHash<QString, QString> first;
    first.reserve(files.size());
    for (const QUrl& file : files) {
        const QString key = keyOf(file);
        const QString name = file.fileName();
        const auto seen = first.constFind(key);
        if (seen == first.cend())
            first.insert(key, name);
        else if (*seen != name)
            m_shared.insert(key);
    }
}

bool SharedTitles::shared(const QUrl& file) const
{
    return !m_shared.isEmpty() && m_shared.contains(keyOf(file));
}

QString SharedTitles::keyOf(const QUrl& file)
{
    return file.adjusted(QUrl::RemoveFilename).path() + QLatin1Char('\n') +
           mediaTitle(file.fileName());
}

QString distinctTitle(const QUrl& file, const SharedTitles& titles)
{
    const QString name = file.fileName();
    return titles.shared(file) ? name : mediaTitle(name);
}

QString distinctTitle(const QUrl& file, const QList<QUrl>& folderFiles)
{
    // Indexes the whole list for one answer; for many files, build SharedTitles once.
    return distinctTitle(file, SharedTitles(folderFiles));
}
