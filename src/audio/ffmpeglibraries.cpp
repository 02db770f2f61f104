#include "ffmpeglibraries.h"

#include "ffmpegdependencies.h"

#include <QLoggingCategory>

#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

Q_LOGGING_CATEGORY(lcFfmpegLibraries, "tolvane.audio.ffmpeglibraries", QtCriticalMsg)

enum class Library : std::size_t {
#define TOLVANE_FFMPEG_LIBRARY_NAME(name) name,
    TOLVANE_FFMPEG_LIBRARIES(TOLVANE_FFMPEG_LIBRARY_NAME)
#undef TOLVANE_FFMPEG_LIBRARY_NAME
};

// Each lib<name>.so.<major>, from pkg-config's version when the build was configured.
constexpr const char* sonames[] = {
#define TOLVANE_FFMPEG_LIBRARY_SONAME(name) TOLVANE_SONAME_##name,
    TOLVANE_FFMPEG_LIBRARIES(TOLVANE_FFMPEG_LIBRARY_SONAME)
#undef TOLVANE_FFMPEG_LIBRARY_SONAME
};
constexpr std::size_t libraryCount = std::size(sonames);

struct Symbol {
    Library library;
    const char* name;
};
constexpr Symbol symbols[] = {
#define TOLVANE_FFMPEG_FUNCTION_SYMBOL(library, result, name, parameters, arguments)               \
    {Library::library, #name},
    TOLVANE_FFMPEG_FUNCTIONS(TOLVANE_FFMPEG_FUNCTION_SYMBOL)
#undef TOLVANE_FFMPEG_FUNCTION_SYMBOL
};

// Each dlopen holds the dynamic loader's lock from start to end, and a thread waiting for it
// (Qt loading its platform plugin, GIO its modules) seldom takes it in the instant between two
// calls of a loop: Qt's start waited for all of FFmpeg, 20 ms. So the loading thread loads one
// library at a time and, after each stretch of this long, leaves the lock free for a moment.
constexpr std::chrono::microseconds lockStretch{1000};
constexpr std::chrono::microseconds lockPause{50};

// Written by load() only, and read only once loaded (or loadOnce) says it has run.
void* addresses[std::size(symbols)];
std::once_flag loadOnce;
std::atomic<bool> loaded{false};
// Held by load() for each dlopen; stopped by stopLoading().
std::mutex loadStep;
bool stopped = false; // guarded by loadStep

[[noreturn]] void cannotLoad()
{
    // The dynamic loader's own words for a library missing at exec, and its status.
    std::fprintf(stderr, "%s: error while loading shared libraries: %s\n",
                 program_invocation_short_name, dlerror());
    std::_Exit(127);
}

// Bound now, so that no lazy binding is left for the first decode; local, so that their symbols
// serve only the lookups below. Once the process is on its way out, a library's constructor
// must not run beside exit()'s destructors: the loading, and whoever waits for it, then waits
// for the end.
void* open(const char* soname)
{
    std::unique_lock lock(loadStep);
    if (stopped) {
        lock.unlock();
        for (;;)
            ::pause();
    }
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

void loadDependencies(bool shareTheLock)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point stretchStart = Clock::now();
    // One that fails here is missing on this machine or cannot be loaded on its own: FFmpeg's
    // libraries below load what they need of it.
    for (const char* const* soname = ffmpegDependencies; *soname; ++soname) {
        open(*soname);
        if (shareTheLock && Clock::now() - stretchStart >= lockStretch) {
            std::this_thread::sleep_for(lockPause);
            stretchStart = Clock::now();
        }
    }
}

void load(bool shareTheLock)
{
    loadDependencies(shareTheLock);
    void* handles[libraryCount];
    for (std::size_t i = 0; i < libraryCount; ++i) {
        handles[i] = open(sonames[i]);
        if (!handles[i])
            cannotLoad();
    }
    for (std::size_t i = 0; i < std::size(symbols); ++i) {
        addresses[i] =
            dlsym(handles[static_cast<std::size_t>(symbols[i].library)], symbols[i].name);
        if (!addresses[i])
            cannotLoad();
    }
    loaded.store(true, std::memory_order_release);
}

void waitForLoading(FfmpegLibraries::Function function)
{
    const auto start = std::chrono::steady_clock::now();
    std::call_once(loadOnce, load, false);
    const std::chrono::duration<double, std::milli> waited =
        std::chrono::steady_clock::now() - start;
    if (waited.count() > 1)
        qCDebug(lcFfmpegLibraries, "%s waited %.1f ms for the libraries, on thread %d%s",
                symbols[static_cast<std::size_t>(function)].name, waited.count(), gettid(),
                gettid() == getpid() ? " (the main thread)" : "");
}

} // namespace

void FfmpegLibraries::startLoading()
{
    try {
        std::thread([] {
            // So that a pause lasts about as long as asked.
            prctl(PR_SET_TIMERSLACK, 1000UL);
            std::call_once(loadOnce, load, true);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread, the first call into FFmpeg loads them.
    }
}

void FfmpegLibraries::stopLoading()
{
    std::lock_guard lock(loadStep);
    stopped = true;
}

void* FfmpegLibraries::function(Function function)
{
    if (!loaded.load(std::memory_order_acquire)) [[unlikely]]
        waitForLoading(function);
    return addresses[static_cast<std::size_t>(function)];
}
