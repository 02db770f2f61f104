#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <initializer_list>

// A list of files in a given order with the key (standardized path) of each, which finds a
// file's place by its key in one hash lookup, also in a folder of 20,000 files. A value whose
// parts are implicitly shared: copies cost nothing until one is changed. Any thread.
class FileList {
public:
    FileList() = default;
    // The keys are the standardized paths of urls. Slow for long lists: it makes every key.
    explicit FileList(QList<QUrl> urls);
    FileList(std::initializer_list<QUrl> urls);
    // keys[i] must be the standardized path of urls[i].
    FileList(QList<QUrl> urls, QStringList keys);

    const QList<QUrl>& urls() const { return m_urls; }
    const QStringList& keys() const { return m_keys; }
    qsizetype size() const { return m_urls.size(); }
    bool isEmpty() const { return m_urls.isEmpty(); }

    // The index of the first file with this key; -1 when there is none.
    qsizetype indexOf(const QString& key) const;
    // The same files in the same order.
    bool sameFiles(const FileList& other) const { return m_keys == other.m_keys; }

private:
    QList<QUrl> m_urls;
    QStringList m_keys;
    QHash<QString, qsizetype> m_index;
};
