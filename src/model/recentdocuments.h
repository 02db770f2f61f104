#pragma once

#include <QUrl>

// The desktop's list of recently used files. The application implements it; the model works
// without one. Called on the GUI thread only.
class RecentDocuments {
public:
    virtual ~RecentDocuments() = default;
    virtual void noteNewRecentDocumentURL(const QUrl& url) = 0;
};
