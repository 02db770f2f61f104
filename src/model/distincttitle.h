#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// What a file is called where it plays (the title row, the window's title, the desktop's media
// controls): mediaTitle() of its name, or its whole name when another file of folderFiles in the
// same folder has that title too, so that "take.flac" and "take.opus" tell themselves apart.
// Files of other folders in the list do not count.
QString distinctTitle(const QUrl& file, const QList<QUrl>& folderFiles);
