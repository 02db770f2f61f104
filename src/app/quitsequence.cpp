#include "quitsequence.h"

#include "backgroundwork.h"
#include "oggvorbis.h"

#include <QLoggingCategory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcQuit, "tolvane.app.quit", QtCriticalMsg)

QuitSequence::~QuitSequence()
{
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_disarmed.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void QuitSequence::begin()
{
    if (m_began)
        return;
    const auto now = std::chrono::steady_clock::now();
    m_began = now;
    BackgroundWork::stop();
    // The one place on the way out where work is cancelled: the decode cache's fills and their
    // helpers stop here too, their part files removed, before the settings are saved.
    OggVorbis::shutdown();
    m_watchdog = std::thread([this, deadline = now + processDeadline] { watch(deadline); });
}

int QuitSequence::end(int status)
{
    begin();
    m_status = status;
    if (!BackgroundWork::waitUntilIdle(*m_began + jobsDeadline)) {
        qCDebug(lcQuit) << "leaving background jobs that did not stop";
        ::_exit(status);
    }
    qCDebug(lcQuit) << "every background job has ended";
    return status;
}

void QuitSequence::watch(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    if (m_disarmed.wait_until(lock, deadline, [this] { return m_done; }))
        return;
    // The orderly part hangs (a thread it joins is stuck in a system call): what it has saved
    // is on disk, what it has not cannot be had.
    ::_exit(m_status.load());
}
