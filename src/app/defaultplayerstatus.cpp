/*
 * Asks GIO which application opens the core audio types and passes the answer on as one shared
 * flag. refresh() asks on the calling thread, refreshInBackground() on a background job whose
 * answer goes back to the GUI thread, and both end in publish(). A running command holds both off;
 * publish() itself does not look at it.
 */
#include "defaultplayerstatus.h"

#include "glibptr.h"

#include "backgroundwork.h"
#include "guithread.h"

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

bool DefaultPlayerStatus::askDesktop()
{
    const QByteArray ownID = desktopFileID.toUtf8();
    for (const QString& type : coreTypes()) {
        const GObjectPtr<GAppInfo> app(
            g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE));
        const char* id = app ? g_app_info_get_id(app.get()) : nullptr;
        // id belongs to app, which has to live until the comparison is done. The first type that
        // fails settles it: WAVE ours but AIFF another's gives false at the second type.
        if (!id || ownID != id)
            return false;
    }
    return true;
}

void DefaultPlayerStatus::refresh()
{
    if (!m_commandRunning)
        publish(askDesktop());
}

void DefaultPlayerStatus::refreshInBackground()
{
    BackgroundWork::startPrompt([] {
        const bool isDefault = askDesktop();
        deliverToGuiThread([isDefault] {
            DefaultPlayerStatus& status = shared();
            // Looked at only now, on the GUI thread: a command may have started since the job did,
            // and its own finding then stands instead of this answer.
            if (!status.m_commandRunning)
                status.publish(isDefault);
        });
    });
}

void DefaultPlayerStatus::publish(bool isDefault)
{
    m_isDefault = isDefault;
    Q_EMIT isDefaultChanged(m_isDefault);
}

void DefaultPlayerStatus::setCommandRunning(bool running)
{
    const bool ended = m_commandRunning && !running;
    // Cleared before the signal goes out, so that a slot calling refresh() gets through. Clearing
    // a flag that is already clear signals nothing.
    m_commandRunning = running;
    if (ended)
        Q_EMIT commandFinished();
}
