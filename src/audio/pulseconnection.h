#pragma once

#include "pulseptr.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// One connection to the sound server for the whole process: a threaded mainloop and a context.
// Streams hold a shared reference. Nothing here waits for the server longer than the caller
// allows: an attempt the server has not answered in time goes on in the background, and a
// later call takes its connection once it is ready. A server that has once let a caller wait in
// vain (it hangs: stopped, not dead) is not waited for again until it has answered. Any thread.
// shutdown() tears everything down in order before exit.
class PulseConnection {
public:
    // How long a caller that needs sound now (a player starting) waits for the server to
    // answer a connection or a stream: far above what a local server takes, far below a hang.
    static constexpr std::chrono::milliseconds answerWait{1000};

    // A ready connection, or null when no sound server answers within wait (0: only a
    // connection that is ready already, or one that a background attempt has readied since).
    // A failed connection, one the server dropped and one that hangs are replaced by a new
    // attempt. A call with no wait starts the connection early: a caller who waits later waits
    // for that attempt, unless the server has let someone wait in vain.
    static std::shared_ptr<PulseConnection> instance(std::chrono::milliseconds wait = answerWait);
    // Disconnects and stops the mainloop threads; call before the process exits. Waits up to
    // shutdownWait for the players' engine threads to close their streams first.
    static void shutdown();
    static constexpr std::chrono::milliseconds shutdownWait{500};
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* mainloop() const { return m_mainloop.get(); }
    pa_context* context() const { return m_context.get(); }
    bool isReady() const;
    // The server let a request on this connection go unanswered: nobody is handed this
    // connection again, and nobody waits for the server until it answers a new one.
    void markHanging();

    // RAII hold of the mainloop lock.
    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* mainloop) : m_mainloop(mainloop)
        {
            pa_threaded_mainloop_lock(m_mainloop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_mainloop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_mainloop;
    };

    // With the lock held: waits on the mainloop until done() or the deadline, whichever comes
    // first; returns done(). The mainloop's own timer ends the wait, so a server that never
    // answers cannot hold it.
    bool waitUntil(std::chrono::steady_clock::time_point deadline,
                   const std::function<bool()>& done) const;

    // With the lock held. Takes over a stream, its callbacks cleared, whose fade-out is heard
    // until quietAt (pa_rtclock_now() time): it plays to its end and is closed then.
    void retire(pa_stream* stream, pa_usec_t quietAt);
    // With the lock held. When the fade-outs of the streams on this connection have been heard,
    // as noted by them (the connection's end lets them be heard first).
    pa_usec_t quietAt() const { return m_quietAt; }
    void noteQuietAt(pa_usec_t quietAt);
    // With the lock held. When the latest fade-out noted starts to be heard: a new stream's
    // sound starts with it, so that the two overlap for the fade's length only (a step from
    // one take to the next neither gaps nor plays the two together).
    pa_usec_t fadeFrom() const { return m_fadeFrom; }
    void noteFadeFrom(pa_usec_t from) { m_fadeFrom = std::max(m_fadeFrom, from); }
    // With the lock held. The most the device has held ahead of the ear over the last few
    // reports of any stream (what it holds runs up and down as it takes blocks); none before
    // any report.
    std::optional<pa_usec_t> deviceHolds() const;
    void noteDeviceHolds(pa_usec_t usec);

    // A stream's own volume at the server as a linear factor of its 100 %, which mixers show
    // as a percentage: the loudest channel's.
    static double volumeOf(const pa_cvolume& volume);
    static pa_cvolume volumeFor(double volume, int channels);
    // With the lock held. Tells listener, on the mainloop's thread with the lock held, the
    // volume of sink input `index` (a stream of this connection) now and after every change the
    // server reports (a mixer's too), until unwatchVolume(index). Asks the server without
    // waiting.
    void watchVolume(uint32_t index, std::function<void(double)> listener);
    void unwatchVolume(uint32_t index);

private:
    enum class State { Connecting, Ready, Gone };
    PulseConnection() = default;
    // Starts connecting without waiting; false when that failed at once.
    bool start();
    State state() const;
    State stateLocked() const; // the mainloop lock held
    static void onStateChanged(pa_context* context, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                               uint32_t index, void* self);
    static void onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                                void* self);
    void askVolume(uint32_t index);
    static void onRetiredQuiet(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                               void* retired);

    struct Retired {
        PulseConnection* owner;
        pa_stream* stream;
        pa_time_event* timer;
    };

    // In this order: the context is disconnected while the loop still runs, then the loop
    // stops.
    PaThreadedMainloopPtr m_mainloop;
    PaContextPtr m_context;
    std::atomic<bool> m_hanging{false};
    std::vector<std::unique_ptr<Retired>> m_retired; // mainloop lock
    pa_usec_t m_quietAt = 0;                         // mainloop lock
    pa_usec_t m_fadeFrom = 0;                        // mainloop lock
    // The most the device held in the window that started at m_holdsSince, and in the one before.
    pa_usec_t m_holdsMost = 0;       // mainloop lock
    pa_usec_t m_holdsMostBefore = 0; // mainloop lock
    pa_usec_t m_holdsSince = 0;      // mainloop lock: 0 before any report
    std::unordered_map<uint32_t, std::function<void(double)>> m_volumeWatchers; // mainloop lock
    bool m_subscribed = false;                                                  // mainloop lock
};
