/*
 * Keeps one shared answer to whether GIO opens each core audio type with this player. The answer
 * is false until refresh() first runs, and later calls replace it.
 */
#include "defaultplayerstatus.h"

#include "glibptr.h"

#include <QStringList>

#include <gio/gio.h>

const QStringList& DefaultPlayerStatus::coreTypes()
{
    static const QStringList types{QStringLiteral("audio/x-wav"), QStringLiteral("audio/x-aiff"),
                                   QStringLiteral("audio/mpeg"), QStringLiteral("audio/mp4")};
    return types;
}

DefaultPlayerStatus& DefaultPlayerStatus::shared()
{
    // Never destroyed: views that listen to it may go after static destructors have run.
    static DefaultPlayerStatus* status = new DefaultPlayerStatus;
    return *status;
}

void DefaultPlayerStatus::refresh()
{
    const QByteArray ownID = desktopFileID.toUtf8();
    bool result = true;
    for (const QString& type : coreTypes()) {
        const GObjectPtr<GAppInfo> app(
            g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE));
        const char* id = app ? g_app_info_get_id(app.get()) : nullptr;
        // The first mismatch settles it: with another handler for audio/x-aiff, the two types
        // after it are not asked about.
        if (!id || ownID != id) {
            result = false;
            break;
        }
    }
    // Stored before the signal, so a slot that calls isDefault() reads the new value.
    m_isDefault = result;
    Q_EMIT isDefaultChanged(m_isDefault);
}
