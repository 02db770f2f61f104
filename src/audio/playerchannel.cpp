#include "playerchannel.h"

uint64_t PlayerChannel::send(PlayerCommand command)
{
    std::lock_guard lock(m_mutex);
    command.seq = ++m_sent;
    m_commands.push_back(std::move(command));
    m_commandArrived.notify_one();
    return m_sent;
}

std::deque<PlayerCommand> PlayerChannel::take(std::optional<AudioClock::TimePoint> until)
{
    std::unique_lock lock(m_mutex);
    const auto arrived = [&] { return !m_commands.empty(); };
    // The engine's wake-ups follow the steady clock whatever clock its output plays in: a test
    // clock moves only when a test moves it, and sends a command when it wants a look.
    if (until)
        m_commandArrived.wait_until(lock, *until, arrived);
    else
        m_commandArrived.wait(lock, arrived);
    return std::exchange(m_commands, {});
}

bool PlayerChannel::hasCommands() const
{
    std::lock_guard lock(m_mutex);
    return !m_commands.empty();
}

void PlayerChannel::publish(const PlayerSnapshot& snapshot)
{
    {
        std::lock_guard lock(m_mutex);
        m_snapshot = snapshot;
    }
    m_published.notify_all();
}

PlayerSnapshot PlayerChannel::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

bool PlayerChannel::waitFor(uint64_t seq, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_published.wait_for(lock, limit, [&] { return m_snapshot.applied >= seq; });
}

uint64_t PlayerChannel::lastSent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}
