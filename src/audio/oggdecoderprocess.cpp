#include "oggdecoderprocess.h"

#include "oggdecoder/oggdecoderprotocol.h"
#include "processlauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr const char* helperName = "tolvane-ogg-decoder";

// Rounds up, so 0.4 ms left becomes 1: a 0 would make poll() return at once and report a timeout
// too early. A deadline already past gives 0, a plain check, because poll() takes a negative
// timeout as waiting for ever.
int millisecondsUntil(Deadline deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

struct SpawnActions {
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    posix_spawn_file_actions_t actions;
};

struct SpawnAttributes {
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    posix_spawnattr_t attributes;
};

// The helpers not yet reaped, which a quit kills; never destroyed (helpers may still run at
// exit). A child made by fork() (the tests make such children) has no helpers of its own yet.
struct Running {
    std::mutex mutex;
    std::set<pid_t> processes; // guarded by mutex
    bool stopped = false;      // guarded by mutex
};

Running*& runningHelpers()
{
    static Running* all = [] {
        pthread_atfork([] { runningHelpers()->mutex.lock(); },
                       [] { runningHelpers()->mutex.unlock(); },
                       [] { runningHelpers() = new Running; });
        return new Running;
    }();
    return all;
}

Running& running()
{
    return *runningHelpers();
}

} // namespace

std::string OggDecoderProcess::program()
{
    if (const char* chosen = std::getenv("TOLVANE_OGG_DECODER"); chosen && *chosen)
        return chosen;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
    // readlink() adds no terminator and cuts a long path silently, so a result that fills the
    // buffer is not used.
    if (length > 0 && static_cast<size_t>(length) < sizeof self) {
        std::string folder(self, static_cast<size_t>(length));
        // Keeps the slash: "/opt/bin/player" becomes "/opt/bin/".
        folder.resize(folder.rfind('/') + 1);
        const std::string beside = folder + helperName;
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
#ifdef TOLVANE_OGG_DECODER_INSTALL_DIR
        // Installed, the helper stays off the PATH in libexec.
        const std::string installed = folder + TOLVANE_OGG_DECODER_INSTALL_DIR + "/" + helperName;
        if (access(installed.c_str(), X_OK) == 0)
            return installed;
#endif
    }
#ifdef TOLVANE_OGG_DECODER_BUILD_PATH
    return TOLVANE_OGG_DECODER_BUILD_PATH;
#else
    return helperName;
#endif
}

std::unique_ptr<OggDecoderProcess> OggDecoderProcess::start(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            int childInput, int childOutput,
                                                            UniqueFd channel)
{
    // The dup2 calls below run in order: a source under 3 would be overwritten before it is
    // copied, so move such descriptors out of the way first.
    const bool hasOutput = childOutput >= 0;
    UniqueFd inputCopy, outputCopy;
    if (childInput >= 0 && childInput < 3) {
        inputCopy.reset(fcntl(childInput, F_DUPFD_CLOEXEC, 3));
        childInput = inputCopy.get();
    }
    if (hasOutput && childOutput < 3) {
        outputCopy.reset(fcntl(childOutput, F_DUPFD_CLOEXEC, 3));
        childOutput = outputCopy.get();
    }
    if (childInput < 0 || (hasOutput && childOutput < 0))
        return nullptr;

    SpawnActions spawnActions;
    posix_spawn_file_actions_t* actions = &spawnActions.actions;
    posix_spawn_file_actions_adddup2(actions, childInput, 0);
    if (hasOutput)
        posix_spawn_file_actions_adddup2(actions, childOutput, 1);
    else
        posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);

    // Ignored or blocked signals survive exec; the helper must die of SIGPIPE, SIGXCPU and the
    // rest like any plain process.
    SpawnAttributes spawnAttributes;
    posix_spawnattr_t* attributes = &spawnAttributes.attributes;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attributes, &none);
    posix_spawnattr_setsigdefault(attributes, &all);
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::string parent =
        std::string(OggDecoderProtocol::parentVariable) + "=" + std::to_string(getpid());
    char* environment[] = {parent.data(), nullptr};

    // Registered in the same hold of the lock that sees no quit: a helper started while the
    // player quits is either refused or killed.
    Running& helpers = running();
    std::lock_guard guard(helpers.mutex);
    if (helpers.stopped)
        return nullptr;
    pid_t pid = 0;
    if (ProcessLauncher::spawn(&pid, program.c_str(), actions, attributes, argv.data(),
                               environment) != 0)
        return nullptr;
    helpers.processes.insert(pid);
    return std::unique_ptr<OggDecoderProcess>(new OggDecoderProcess(pid, std::move(channel)));
}

void OggDecoderProcess::stopAll()
{
    Running& helpers = running();
    std::lock_guard guard(helpers.mutex);
    helpers.stopped = true;
    for (const pid_t pid : helpers.processes)
        kill(pid, SIGKILL);
}

OggDecoderProcess::OggDecoderProcess(pid_t pid, UniqueFd channel)
    : m_pid(pid), m_channel(std::move(channel))
{}

OggDecoderProcess::~OggDecoderProcess()
{
    stop();
}

void OggDecoderProcess::forget()
{
    Running& helpers = running();
    std::lock_guard guard(helpers.mutex);
    helpers.processes.erase(m_pid);
}

void OggDecoderProcess::reap(int* status)
{
    forget();
    while (waitpid(m_pid, status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}

bool OggDecoderProcess::limitFileSize(int64_t bytes)
{
    if (m_reaped || bytes < 0)
        return false;
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    return prlimit(m_pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

bool OggDecoderProcess::waitReadable(Deadline deadline)
{
    pollfd wanted[2] = {{m_channel.get(), POLLIN, 0}, {m_cancel, POLLIN, 0}};
    for (;;) {
        const int ready = poll(wanted, m_cancel >= 0 ? 2 : 1, millisecondsUntil(deadline));
        if (ready > 0)
            return wanted[1].revents == 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Loops because a pipe may deliver in pieces: 8 bytes can come as 3 and then 5. The deadline
// covers them all together, and after false part of data may already be written.
bool OggDecoderProcess::readExactly(void* data, size_t size, Deadline deadline)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        if (!waitReadable(deadline))
            return false;
        const ssize_t got = ::read(m_channel.get(), bytes, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool OggDecoderProcess::finish(Deadline deadline)
{
    if (m_reaped)
        return false;
    // Anything after the end of the stream is as wrong as too little.
    char extra;
    for (;;) {
        if (!waitReadable(deadline)) {
            stop();
            return false;
        }
        const ssize_t got = ::read(m_channel.get(), &extra, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got != 0) {
            stop();
            return false;
        }
        break;
    }
    // The channel closes as the helper exits; the exit itself follows within moments. Looked
    // at without reaping, so that nobody signals a pid the system may have given away.
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        siginfo_t info{};
        const int looked =
            waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (looked == 0 && info.si_pid == m_pid) {
            int status = 0;
            reap(&status);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (looked < 0 && errno != EINTR) {
            stop();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop();
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

void OggDecoderProcess::stop()
{
    if (m_reaped)
        return;
    forget();
    kill(m_pid, SIGKILL);
    reap(nullptr);
}
