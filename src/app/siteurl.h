#pragma once

#include <QString>
#include <QUrl>

// The maker's web site, linked from the info view under its domain.
inline const QUrl siteURL{QStringLiteral("https://pellamoor.com")};
inline QString siteDomain()
{
    return siteURL.host();
}
