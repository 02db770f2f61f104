/*
 * Holds at most one started helper behind a mutex until take() hands it over or stop() ends it.
 */
#include "oggsparehelper.h"

std::unique_ptr<OggDecodeStream::Spare> OggSpareHelper::take()
{
    std::lock_guard guard(m_mutex);
    return std::move(m_spare);
}

void OggSpareHelper::start()
{
    std::lock_guard guard(m_mutex);
    if (!m_spare && !m_stopped)
        m_spare = OggDecodeStream::Spare::start(m_program, maxCpu);
}

void OggSpareHelper::stop()
{
    // Declared before the guard, so destroyed after it: the helper is ended with the mutex
    // released.
    std::unique_ptr<OggDecodeStream::Spare> ended;
    std::lock_guard guard(m_mutex);
    m_stopped = true;
    ended = std::move(m_spare);
}
