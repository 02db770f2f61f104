#pragma once

#include "standardizedpath.h"

#include <QString>
#include <QUrl>

// standardizedPath() for a file URL, its name's bytes kept as LocalFile's text keeps them; for
// a URL that is not a local file, the cleaned URL path. Any thread.
QString standardizedPath(const QUrl& url);
