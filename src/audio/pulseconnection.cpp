#include "pulseconnection.h"

#include "enginethreads.h"

#include <QLoggingCategory>

#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

Q_LOGGING_CATEGORY(lcPulse, "tolvane.audio.pulse", QtCriticalMsg)

namespace {

std::mutex instanceMutex;
std::shared_ptr<PulseConnection> current; // guarded by instanceMutex: ready when handed out
std::shared_ptr<PulseConnection> pending; // guarded by instanceMutex: an attempt under way
bool serverHangs = false;                 // guarded by instanceMutex
// A retired stream is closed this long after its fade should have been heard: the estimate of
// when is only that.
constexpr pa_usec_t retireAfter = 50 * PA_USEC_PER_MSEC;
// The longest the end of a connection waits for fades still to be heard.
constexpr pa_usec_t maxFadeWait = 300 * PA_USEC_PER_MSEC;

// Called with instanceMutex held. The log says it each time; the terminal hears it once.
void noteHanging()
{
    if (serverHangs)
        return;
    serverHangs = true;
    static bool told = false;
    if (!std::exchange(told, true))
        qCCritical(lcPulse) << "the sound server does not answer: playing without sound until "
                               "it does";
    else
        qCWarning(lcPulse) << "the sound server does not answer: playing without sound";
}

struct Alarm {
    pa_threaded_mainloop* mainloop;
    bool rang = false;
};

void ring(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* alarm)
{
    static_cast<Alarm*>(alarm)->rang = true;
    pa_threaded_mainloop_signal(static_cast<Alarm*>(alarm)->mainloop, 0);
}

} // namespace

std::shared_ptr<PulseConnection> PulseConnection::instance(std::chrono::milliseconds wait)
{
    std::lock_guard lock(instanceMutex);
    if (current && current->state() == State::Ready)
        return current;
    // Gone or hanging: streams on it keep their share, nobody gets it anew.
    current.reset();
    std::shared_ptr<PulseConnection> connection;
    if (pending) {
        switch (pending->state()) {
        case State::Connecting:
            // Nobody waits twice for a server that has let a caller wait in vain; one started
            // without a wait (early in the launch) is waited for by the first who needs it.
            if (serverHangs || wait.count() == 0)
                return nullptr;
            connection = std::move(pending);
            break;
        case State::Ready:
            current = std::move(pending);
            serverHangs = false;
            return current;
        case State::Gone:
            pending.reset();
            break;
        }
    }

    if (!connection) {
        connection.reset(new PulseConnection);
        if (!connection->start())
            return nullptr;
    }
    if (serverHangs)
        wait = std::chrono::milliseconds(0);
    State state = State::Connecting;
    {
        Lock loopLock(connection->mainloop());
        connection->waitUntil(std::chrono::steady_clock::now() + wait, [&] {
            state = connection->stateLocked();
            return state != State::Connecting;
        });
    }
    switch (state) {
    case State::Ready:
        current = std::move(connection);
        serverHangs = false;
        return current;
    case State::Connecting:
        // A later call takes it if the server answers after all.
        pending = std::move(connection);
        if (wait.count() > 0)
            noteHanging();
        return nullptr;
    case State::Gone:
        break;
    }
    qCDebug(lcPulse) << "no sound server:" << pa_strerror(pa_context_errno(connection->context()));
    return nullptr;
}

void PulseConnection::shutdown()
{
    // Players dropped a moment ago close their streams on their engine threads: the last one
    // to let go of the connection tears it down, so let them finish first (a player whose
    // thread is stuck in a read is not waited for long).
    EngineThreads::waitForAll(shutdownWait);
    std::shared_ptr<PulseConnection> last, attempt;
    {
        std::lock_guard lock(instanceMutex);
        last.swap(current);
        attempt.swap(pending);
        serverHangs = false;
    }
}

PulseConnection::~PulseConnection()
{
    if (!m_mainloop || !m_context)
        return;
    Lock lock(mainloop());
    // The fades of the last streams (the player's, as the application quits) are heard out,
    // for a moment at most; whatever still sounds after it is cut before the context goes.
    if (!m_retired.empty() && stateLocked() == State::Ready) {
        const auto left = std::min<pa_usec_t>(
            m_quietAt > pa_rtclock_now() ? m_quietAt - pa_rtclock_now() : 0, maxFadeWait);
        waitUntil(std::chrono::steady_clock::now() +
                      std::chrono::microseconds(left + retireAfter + PA_USEC_PER_MSEC),
                  [this] { return m_retired.empty(); });
    }
    for (const std::unique_ptr<Retired>& retired : m_retired) {
        pa_threaded_mainloop_get_api(mainloop())->time_free(retired->timer);
        pa_stream_disconnect(retired->stream);
        pa_stream_unref(retired->stream);
    }
    m_retired.clear();
}

void PulseConnection::retire(pa_stream* stream, pa_usec_t quietAt)
{
    auto retired = std::make_unique<Retired>(Retired{this, stream, nullptr});
    retired->timer = pa_context_rttime_new(context(), quietAt + retireAfter,
                                           &PulseConnection::onRetiredQuiet, retired.get());
    if (!retired->timer) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        return;
    }
    m_retired.push_back(std::move(retired));
}

void PulseConnection::onRetiredQuiet(pa_mainloop_api* api, pa_time_event* event,
                                     const struct timeval*, void* data)
{
    // On the loop's thread, which holds the lock.
    auto* retired = static_cast<Retired*>(data);
    PulseConnection* owner = retired->owner;
    api->time_free(event);
    pa_stream_disconnect(retired->stream);
    pa_stream_unref(retired->stream);
    std::erase_if(owner->m_retired,
                  [&](const std::unique_ptr<Retired>& r) { return r.get() == retired; });
    // The connection's end may be waiting for the last of them.
    pa_threaded_mainloop_signal(owner->mainloop(), 0);
}

std::optional<pa_usec_t> PulseConnection::deviceHolds() const
{
    if (m_holdsSince == 0)
        return std::nullopt;
    return std::max(m_holdsMost, m_holdsMostBefore);
}

void PulseConnection::noteDeviceHolds(pa_usec_t usec)
{
    // Two windows of a second each, so that the most is never a moment old.
    const pa_usec_t now = pa_rtclock_now();
    if (m_holdsSince == 0 || now - m_holdsSince > PA_USEC_PER_SEC) {
        m_holdsMostBefore = m_holdsSince == 0 ? usec : m_holdsMost;
        m_holdsMost = 0;
        m_holdsSince = now;
    }
    m_holdsMost = std::max(m_holdsMost, usec);
}

void PulseConnection::noteQuietAt(pa_usec_t quietAt)
{
    m_quietAt = std::max(m_quietAt, quietAt);
}

bool PulseConnection::isReady() const
{
    return state() == State::Ready;
}

void PulseConnection::markHanging()
{
    m_hanging.store(true);
    std::lock_guard lock(instanceMutex);
    noteHanging();
}

PulseConnection::State PulseConnection::state() const
{
    Lock lock(mainloop());
    return stateLocked();
}

PulseConnection::State PulseConnection::stateLocked() const
{
    const pa_context_state_t state = pa_context_get_state(context());
    if (state == PA_CONTEXT_READY)
        return m_hanging.load() ? State::Gone : State::Ready;
    return PA_CONTEXT_IS_GOOD(state) ? State::Connecting : State::Gone;
}

bool PulseConnection::waitUntil(std::chrono::steady_clock::time_point deadline,
                                const std::function<bool()>& done) const
{
    if (done())
        return true;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    Alarm alarm{mainloop()};
    const PaTimeEventPtr timer(
        pa_context_rttime_new(context(), pa_rtclock_now() + static_cast<pa_usec_t>(left.count()),
                              &ring, &alarm),
        PaTimeEventFreer{pa_threaded_mainloop_get_api(mainloop())});
    if (!timer)
        return false;
    while (!done()) {
        if (alarm.rang)
            return false;
        pa_threaded_mainloop_wait(mainloop());
    }
    return true;
}

void PulseConnection::onStateChanged(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->mainloop(), 0);
}

bool PulseConnection::start()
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
    return pa_threaded_mainloop_start(mainloop()) >= 0;
}

double PulseConnection::volumeOf(const pa_cvolume& volume)
{
    if (!pa_cvolume_valid(&volume))
        return 1.0;
    return static_cast<double>(pa_cvolume_max(&volume)) / PA_VOLUME_NORM;
}

pa_cvolume PulseConnection::volumeFor(double volume, int channels)
{
    const double units =
        std::isfinite(volume)
            ? std::clamp(volume, 0.0, 1.0 * PA_VOLUME_MAX / PA_VOLUME_NORM) * PA_VOLUME_NORM
            : PA_VOLUME_NORM;
    pa_cvolume result;
    pa_cvolume_set(&result, static_cast<unsigned>(std::clamp(channels, 1, int(PA_CHANNELS_MAX))),
                   static_cast<pa_volume_t>(std::lround(units)));
    return result;
}

void PulseConnection::watchVolume(uint32_t index, std::function<void(double)> listener)
{
    if (index == PA_INVALID_INDEX || !listener)
        return;
    m_volumeWatchers[index] = std::move(listener);
    if (!m_subscribed) {
        m_subscribed = true;
        pa_context_set_subscribe_callback(context(), &PulseConnection::onSubscription, this);
        const PaOperationPtr subscribe(
            pa_context_subscribe(context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    }
    askVolume(index);
}

void PulseConnection::unwatchVolume(uint32_t index)
{
    m_volumeWatchers.erase(index);
}

void PulseConnection::askVolume(uint32_t index)
{
    const PaOperationPtr info(
        pa_context_get_sink_input_info(context(), index, &PulseConnection::onSinkInputInfo, this));
}

void PulseConnection::onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                                     void* self)
{
    auto* connection = static_cast<PulseConnection*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    if (connection->m_volumeWatchers.contains(index))
        connection->askVolume(index);
}

void PulseConnection::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol,
                                      void* self)
{
    if (eol != 0 || !info)
        return;
    // The stream may have gone while the server answered.
    auto* connection = static_cast<PulseConnection*>(self);
    const auto found = connection->m_volumeWatchers.find(info->index);
    if (found != connection->m_volumeWatchers.end())
        found->second(volumeOf(info->volume));
}
