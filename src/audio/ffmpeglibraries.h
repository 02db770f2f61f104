#pragma once

#include "ffmpegfunctions.h"

#include <cstddef>

// FFmpeg's four libraries, loaded at run time by the player instead of by the dynamic loader
// at exec: with the libraries they need they are about as many as all the others, and take
// about two thirds of the loader's time. startLoading() loads them on a thread of its own while
// Qt starts; a call into FFmpeg (the forwarders of ffmpegforwarders.cpp) made before that is
// done waits for it, or loads them itself when nothing started it. A library or function that
// cannot be had ends the process with status 127, as the dynamic loader ends a program whose
// library is missing. Any thread; the loading thread is never joined, so a quit while it loads
// does not wait for it.
class FfmpegLibraries {
public:
    enum class Function : std::size_t {
#define TOLVANE_FFMPEG_FUNCTION_NAME(library, result, name, parameters, arguments) name,
        TOLVANE_FFMPEG_FUNCTIONS(TOLVANE_FFMPEG_FUNCTION_NAME)
#undef TOLVANE_FFMPEG_FUNCTION_NAME
    };

    // Returns at once.
    static void startLoading();
    // For the way out, before exit(): no library is loaded after this returns, which waits
    // for one being loaded at most. A call into FFmpeg that still waits for them never returns.
    static void stopLoading();
    // The address of the function, once the libraries are loaded.
    static void* function(Function function);
};
