#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// The identity of a file everywhere in the model: the absolute path with "." and ".."
// components resolved (textually; symbolic links are not followed). Any thread.
QString standardizedPath(const QString& path);
// The same for a file URL; for a URL that is not a local file, the cleaned URL path.
QString standardizedPath(const QUrl& url);
// The index of the first of files whose standardized path is key; -1 when there is none.
qsizetype indexOfFile(const QList<QUrl>& files, const QString& key);
