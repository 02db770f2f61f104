/*
 * Builds the list's key index once, in the constructor that the other two end up in; for keys a,
 * b, a the index holds a at 0 and b at 1.
 */
#include "filelist.h"

#include "standardizedurl.h"

namespace {

QStringList keysOf(const QList<QUrl>& urls)
{
    QStringList keys;
    keys.reserve(urls.size());
    for (const QUrl& url : urls)
        keys.append(standardizedPath(url));
    return keys;
}

} // namespace

// urls is copied, not moved: arguments have no fixed order, so a move could empty it before keysOf
// reads it.
FileList::FileList(QList<QUrl> urls) : FileList(urls, keysOf(urls)) {}

FileList::FileList(std::initializer_list<QUrl> urls) : FileList(QList<QUrl>(urls)) {}

FileList::FileList(QList<QUrl> urls, QStringList keys)
    : m_urls(std::move(urls)), m_keys(std::move(keys))
{
    m_index.reserve(m_keys.size());
    // Backwards: of equal keys, the first one's index is inserted last and stays.
    for (qsizetype i = m_keys.size() - 1; i >= 0; --i)
        m_index.insert(m_keys[i], i);
}

qsizetype FileList::indexOf(const QString& key) const
{
    return m_index.value(key, -1);
}
