#include "pulseconnection.h"

#include <QLoggingCategory>

#include <mutex>

Q_LOGGING_CATEGORY(lcPulse, "tolvane.audio.pulse", QtCriticalMsg)

namespace {
std::mutex instanceMutex;
std::shared_ptr<PulseConnection> current; // guarded by instanceMutex
} // namespace

std::shared_ptr<PulseConnection> PulseConnection::instance()
{
    std::lock_guard lock(instanceMutex);
    if (current && current->isReady())
        return current;
    current.reset();
    std::shared_ptr<PulseConnection> connection(new PulseConnection);
    if (!connection->connect())
        return nullptr;
    current = connection;
    return current;
}

void PulseConnection::shutdown()
{
    std::shared_ptr<PulseConnection> last;
    {
        std::lock_guard lock(instanceMutex);
        last.swap(current);
    }
}

bool PulseConnection::isReady() const
{
    Lock lock(m_mainloop);
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

void PulseConnection::onStateChanged(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->m_mainloop, 0);
}

bool PulseConnection::connect()
{
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        return false;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "tolvane player");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "us.tolvane.player");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "us.tolvane.player");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop),
                                             "tolvane player", properties);
    pa_proplist_free(properties);
    if (!m_context)
        return false;
    pa_context_set_state_callback(m_context, &PulseConnection::onStateChanged, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        qCDebug(lcPulse) << "no sound server:" << pa_strerror(pa_context_errno(m_context));
        return false;
    }
    if (pa_threaded_mainloop_start(m_mainloop) < 0)
        return false;
    Lock lock(m_mainloop);
    while (true) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            qCDebug(lcPulse) << "no sound server:" << pa_strerror(pa_context_errno(m_context));
            return false;
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
}

PulseConnection::~PulseConnection()
{
    // Order matters: the context goes while the loop still runs, then the loop stops.
    if (m_context) {
        if (m_mainloop) {
            Lock lock(m_mainloop);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        } else {
            pa_context_unref(m_context);
        }
    }
    if (m_mainloop) {
        pa_threaded_mainloop_stop(m_mainloop);
        pa_threaded_mainloop_free(m_mainloop);
    }
}
