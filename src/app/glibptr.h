#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

// Owners of the GLib values the shell takes over from GLib and GIO calls.

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GCharDeleter {
    void operator()(char* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<char, GCharDeleter>;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// A reference to a GObject (GAppInfo, GDesktopAppInfo …), dropped once.
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
