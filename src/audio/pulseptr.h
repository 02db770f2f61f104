#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

// Stops the loop thread if it runs, then frees the loop. Never from the loop thread itself.
struct PaThreadedMainloopFreer {
    void operator()(pa_threaded_mainloop* mainloop) const
    {
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
    }
};

// A context goes while its loop still runs, under the loop's lock: no state callback reaches
// a half-destroyed owner, and the server sees the connection end.
struct PaContextCloser {
    pa_threaded_mainloop* mainloop = nullptr;
    void operator()(pa_context* context) const
    {
        pa_threaded_mainloop_lock(mainloop);
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_threaded_mainloop_unlock(mainloop);
    }
};

// The same for a stream: its callbacks are cleared and it is disconnected under the lock, so
// that the loop thread never calls into an owner that is going away.
struct PaStreamCloser {
    pa_threaded_mainloop* mainloop = nullptr;
    void operator()(pa_stream* stream) const
    {
        pa_threaded_mainloop_lock(mainloop);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        pa_threaded_mainloop_unlock(mainloop);
    }
};

struct PaProplistFreer {
    void operator()(pa_proplist* properties) const { pa_proplist_free(properties); }
};

// Dropping an operation does not cancel it; the loop finishes it on its own.
struct PaOperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

// A timer on a loop's event API; freed under the loop's lock.
struct PaTimeEventFreer {
    pa_mainloop_api* api = nullptr;
    void operator()(pa_time_event* event) const { api->time_free(event); }
};

// Declare the loop before anything attached to it: members go in reverse order, so contexts
// and streams are closed while the loop still runs.
using PaThreadedMainloopPtr = std::unique_ptr<pa_threaded_mainloop, PaThreadedMainloopFreer>;
using PaContextPtr = std::unique_ptr<pa_context, PaContextCloser>;
using PaStreamPtr = std::unique_ptr<pa_stream, PaStreamCloser>;
using PaProplistPtr = std::unique_ptr<pa_proplist, PaProplistFreer>;
using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationUnref>;
using PaTimeEventPtr = std::unique_ptr<pa_time_event, PaTimeEventFreer>;
