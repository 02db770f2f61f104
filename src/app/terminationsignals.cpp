/*
 * Carries a termination signal into the event loop: the handler writes a byte into one end of a
 * socket pair, and a notifier on the other end quits the application.
 */
#include "terminationsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
// [0] written by the handler, [1] read on the GUI thread: a handler may only write(2).
int wakeup[2] = {-1, -1};
constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeup) != 0)
        return;
    // Reached only with a working pair; if it could not be made, no handler is installed.
    m_notifier = new QSocketNotifier(wakeup[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [] {
        char byte;
        // Drains the non-blocking socket, as leftover bytes would wake the notifier again.
        while (::read(wakeup[1], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = &TerminationSignals::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : handled)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // The handlers go before the descriptors, so none can write to a closed one.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : handled)
        ::sigaction(signal, &action, nullptr);
    for (int& fd : wakeup) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::handle(int)
{
    // The interrupted code may be about to read errno, which write() can overwrite.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeup[0], &byte, 1);
    errno = saved;
}
