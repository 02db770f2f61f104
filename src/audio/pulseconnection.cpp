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
    Lock lock(mainloop());
    return pa_context_get_state(context()) == PA_CONTEXT_READY;
}

void PulseConnection::onStateChanged(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->mainloop(), 0);
}

bool PulseConnection::connect()
{
    m_mainloop.reset(pa_threaded_mainloop_new());
    if (!m_mainloop)
        return false;
    const PaProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "tolvane player");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "us.tolvane.player");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, "us.tolvane.player");
    m_context = PaContextPtr(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop()),
                                                          "tolvane player", properties.get()),
                             PaContextCloser{mainloop()});
    if (!m_context)
        return false;
    pa_context_set_state_callback(context(), &PulseConnection::onStateChanged, this);
    if (pa_context_connect(context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        qCDebug(lcPulse) << "no sound server:" << pa_strerror(pa_context_errno(context()));
        return false;
    }
    if (pa_threaded_mainloop_start(mainloop()) < 0)
        return false;
    Lock lock(mainloop());
    while (true) {
        const pa_context_state_t state = pa_context_get_state(context());
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            qCDebug(lcPulse) << "no sound server:" << pa_strerror(pa_context_errno(context()));
            return false;
        }
        pa_threaded_mainloop_wait(mainloop());
    }
}
