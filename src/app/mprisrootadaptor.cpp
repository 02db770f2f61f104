/*
 * Answers the MPRIS root interface, partly from fixed values and partly from the MprisService that
 * owns it. Quit and Raise go to the service, which runs the handlers it was given.
 */
#include "mprisrootadaptor.h"

#include "mprisservice.h"

MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service)
{}

bool MprisRootAdaptor::canQuit() const
{
    return m_service->canQuit();
}

bool MprisRootAdaptor::canRaise() const
{
    return m_service->canRaise();
}

QString MprisRootAdaptor::desktopEntry() const
{
    // The same id that main() sets as the desktop file name, without the ".desktop" suffix.
    return QStringLiteral("us.tolvane.player");
}

QString MprisRootAdaptor::identity() const
{
    return QStringLiteral("tolvane player");
}

QStringList MprisRootAdaptor::supportedMimeTypes() const
{
    return MprisService::supportedMimeTypes();
}

QStringList MprisRootAdaptor::supportedUriSchemes() const
{
    return {QStringLiteral("file")};
}

void MprisRootAdaptor::Quit()
{
    m_service->quit();
}

void MprisRootAdaptor::Raise()
{
    m_service->raise();
}
