#pragma once

#include "pulseptr.h"

#include <pulse/pulseaudio.h>

#include <memory>

// One connection to the sound server for the whole process: a threaded mainloop and a context.
// Streams hold a shared reference; when the server goes away the next caller of instance()
// gets a fresh connection. shutdown() tears everything down in order before exit.
class PulseConnection {
public:
    // A ready connection, or null when no sound server answers.
    static std::shared_ptr<PulseConnection> instance();
    // Disconnects and stops the mainloop thread; call before the process exits.
    static void shutdown();

    pa_threaded_mainloop* mainloop() const { return m_mainloop.get(); }
    pa_context* context() const { return m_context.get(); }
    bool isReady() const;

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

private:
    PulseConnection() = default;
    bool connect();
    static void onStateChanged(pa_context* context, void* self);

    // In this order: the context is disconnected while the loop still runs, then the loop
    // stops.
    PaThreadedMainloopPtr m_mainloop;
    PaContextPtr m_context;
};
