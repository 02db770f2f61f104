/*
 * Starts a helper program as a child process and talks to it through one channel, with a deadline
 * on every wait. start() wires the child's descriptors and spawns it; readExactly() and finish()
 * then read only after waitReadable() has polled, so a silent child cannot hold the caller past
 * the deadline. finish() is the orderly end and stop() the forced one. Both record the reaping in
 * m_reaped, after which the pid is neither signalled nor waited for, since the kernel may have
 * given it to another process.
 */
#include "oggdecoderprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

UniqueFd OggDecoderProcess::openSource(const std::string& path)
{
    // O_NONBLOCK only for the open itself: a FIFO named like an Ogg file must not hang us.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status;
    // The check is made on the open descriptor, not the path, so the file tested is the very one
    // returned.
    if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    // The flag belongs to the open file description, which a child shares, so it is cleared before
    // the descriptor is handed on.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return {};
    return fd;
}

std::unique_ptr<OggDecoderProcess> OggDecoderProcess::start(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            int childInput, int childOutput,
                                                            UniqueFd channel)
{
    // The dup2 calls below run in order: a source under 3 would be overwritten before it is
    // copied, so move such descriptors out of the way first.
    const bool hasOutput = childOutput >= 0;
    // These copies close when start() returns; by then the child holds its own. A failed fcntl()
    // leaves -1, which the check below catches.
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
    // A descriptor made by dup2 does not inherit close-on-exec, so 0 and 1 survive the exec while
    // close-on-exec originals disappear from the child.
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
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers borrow from program and args, which outlive the spawn call; the list must end
    // in a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    char* environment[] = {nullptr};

    pid_t pid = 0;
    // On failure channel has not been moved yet and closes with the parameter.
    if (posix_spawn(&pid, program.c_str(), actions, attributes, argv.data(), environment) != 0)
        return nullptr;
    return std::unique_ptr<OggDecoderProcess>(new OggDecoderProcess(pid, std::move(channel)));
}

OggDecoderProcess::OggDecoderProcess(pid_t pid, UniqueFd channel)
    : m_pid(pid), m_channel(std::move(channel))
{}

OggDecoderProcess::~OggDecoderProcess()
{
    stop();
}

// A hang-up also makes poll() return above 0, so the end of the channel counts as readable and the
// following read sees it. After an interrupting signal the remaining time is worked out afresh, so
// signals cannot stretch the wait.
bool OggDecoderProcess::waitReadable(Deadline deadline)
{
    pollfd wanted{m_channel.get(), POLLIN, 0};
    for (;;) {
        const int ready = poll(&wanted, 1, millisecondsUntil(deadline));
        if (ready > 0)
            return true;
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
    // The exit status went with the earlier reaping, so success can no longer be shown.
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
    // The channel closes as the helper exits; the exit itself follows within moments.
    auto pause = std::chrono::microseconds(50);
    // waitpid() has no timeout, so it is polled with growing pauses: 50, 100, 200 microseconds and
    // so on, up to 10 ms.
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        // There is no such child left to wait for; marking it reaped keeps stop() from signalling
        // a pid that may now be another's.
        if (done < 0 && errno != EINTR) {
            m_reaped = true;
            return false;
        }
        // Tested after waitpid(), so a child that has already exited is still judged by its status
        // even when the deadline has passed.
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
    // Until it is waited for, an exited child keeps its pid, so this cannot hit another process.
    // SIGKILL cannot be caught or ignored, which is why the wait below needs no deadline.
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}
