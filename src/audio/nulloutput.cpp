#include "nulloutput.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr auto period = std::chrono::milliseconds(10);
// Frames rendered at once: the scratch buffer stays small whatever the rate.
constexpr int64_t sliceFrames = 4096;
} // namespace

NullOutput::NullOutput(bool keepReceived) : m_keepReceived(keepReceived) {}

NullOutput::~NullOutput()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_wake.notify_all();
        m_thread.join();
    }
}

bool NullOutput::init(int sampleRate, int channelCount, RenderSource* source)
{
    if (sampleRate <= 0 || channelCount <= 0 || !source)
        return false;
    m_sampleRate = sampleRate;
    m_channelCount = channelCount;
    m_source = source;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void NullOutput::setPaused(bool paused)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_paused == paused)
            return;
        m_paused = paused;
        m_restartClock = true;
    }
    m_wake.notify_all();
}

void NullOutput::reset(const std::function<void()>& fn)
{
    std::lock_guard lock(m_mutex);
    m_restartClock = true;
    if (fn)
        fn();
}

std::vector<float> NullOutput::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

void NullOutput::run(std::stop_token stop)
{
    try {
        consume(stop);
    } catch (const std::exception&) {
        // As a device that went away: the player goes on with a new output.
        m_failed.store(true);
    }
}

void NullOutput::consume(std::stop_token stop)
{
    using Clock = std::chrono::steady_clock;
    std::vector<float> scratch;
    Clock::time_point started;
    int64_t rendered = 0;
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (m_paused || m_failed.load()) {
            m_wake.wait(lock, stop, [&] { return !m_paused && !m_failed.load(); });
            continue;
        }
        if (m_restartClock) {
            started = Clock::now();
            rendered = 0;
            m_restartClock = false;
        }
        // Render what real time has consumed since the clock started.
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const int64_t due = static_cast<int64_t>(elapsed * m_sampleRate) - rendered;
        if (due > m_sampleRate) {
            // A stall of more than a second (a stopped process, a suspended machine): a device
            // would have stopped with it, so go on from now instead of catching up.
            m_restartClock = true;
            continue;
        }
        for (int64_t left = due; left > 0;) {
            const int64_t frames = std::min(left, sliceFrames);
            scratch.resize(static_cast<size_t>(frames * m_channelCount));
            m_source->render(scratch.data(), frames);
            rendered += frames;
            left -= frames;
            if (m_keepReceived)
                m_received.insert(m_received.end(), scratch.begin(), scratch.end());
        }
        m_wake.wait_for(lock, stop, period, [] { return false; });
    }
}
