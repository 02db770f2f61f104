#pragma once

#include <QString>
#include <QUrl>

// The identity of a file everywhere in the model: the absolute path with "." and ".."
// components resolved (textually; symbolic links are not followed). A name whose bytes are not
// UTF-8 keeps them as LocalFile's text does. Any thread.
QString standardizedPath(const QString& path);
// The same for a file URL; for a URL that is not a local file, the cleaned URL path.
QString standardizedPath(const QUrl& url);
