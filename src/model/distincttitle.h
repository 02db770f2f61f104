#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

// The titles that more than one file of a list has within one folder, found once per list (a
// folder's scan) so that each file's title is then one lookup, also in a folder of 20,000.
class SharedTitles {
public:
    SharedTitles() = default;
    explicit SharedTitles(const QList<QUrl>& files);
    // Whether another file of file's folder in the list has file's title.
    bool shared(const QUrl& file) const;

private:
    static QString keyOf(const QUrl& file);
    QSet<QString> m_shared; // folder, newline, title
};

// What a file is called where it plays (the title row, the window's title, the desktop's media
// controls): mediaTitle() of its name, or its whole name when another file of the list in the
// same folder has that title too, so that "take.flac" and "take.opus" tell themselves apart.
// Files of other folders in the list do not count.
QString distinctTitle(const QUrl& file, const SharedTitles& titles);
QString distinctTitle(const QUrl& file, const QList<QUrl>& folderFiles);
