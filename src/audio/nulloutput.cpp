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
    m_fade.emplace(sampleRate);
    m_fading.reserve(static_cast<size_t>(m_fade->frames() * channelCount));
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void NullOutput::setPaused(bool paused)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_paused == paused)
            return;
        if (paused)
            fadeOutNow();
        else
            m_fadeInAt = 0;
        m_paused = paused;
        m_restartClock = true;
    }
    m_wake.notify_all();
}

void NullOutput::reset(const std::function<void()>& fn)
{
    std::lock_guard lock(m_mutex);
    if (!m_paused)
        fadeOutNow();
    m_restartClock = true;
    if (fn)
        fn();
    m_fadeInAt = 0;
}

bool NullOutput::rewrite(const std::function<bool(int64_t unheard)>& fn)
{
    std::lock_guard lock(m_mutex);
    // It holds nothing beyond what it plays: the source's next frames are the first not heard.
    if (m_paused || m_fadingPlayed < m_fading.size())
        return false;
    return fn(0);
}

std::vector<float> NullOutput::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<float> NullOutput::played() const
{
    std::lock_guard lock(m_mutex);
    return m_played;
}

void NullOutput::fadeOutNow()
{
    // A fade-out under way already falls to silence.
    if (m_fadingPlayed < m_fading.size() || !m_fade)
        return;
    const int64_t frames = m_fade->frames();
    m_fading.resize(static_cast<size_t>(frames * m_channelCount));
    m_fadingPlayed = 0;
    renderFromSource(m_fading.data(), frames);
    m_fade->fadeOut(m_fading.data(), frames, m_channelCount, 0);
}

void NullOutput::renderFromSource(float* out, int64_t frames)
{
    m_source->render(out, frames);
    if (m_keepReceived)
        m_received.insert(m_received.end(), out, out + frames * m_channelCount);
    m_fade->fadeIn(out, frames, m_channelCount, m_fadeInAt);
    m_fadeInAt += frames;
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
    const auto fadingLeft = [&] {
        return static_cast<int64_t>(m_fading.size() - m_fadingPlayed) / m_channelCount;
    };
    while (!stop.stop_requested()) {
        // Paused, the fade-out still plays to its end.
        if ((m_paused && fadingLeft() == 0) || m_failed.load()) {
            m_wake.wait(lock, stop,
                        [&] { return (!m_paused || fadingLeft() > 0) && !m_failed.load(); });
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
            const int64_t fading = fadingLeft();
            if (m_paused && fading == 0)
                break;
            const int64_t frames = std::min(left, sliceFrames);
            scratch.resize(static_cast<size_t>(frames * m_channelCount));
            const int64_t fromFade = std::min(frames, fading);
            std::copy_n(m_fading.begin() + static_cast<std::ptrdiff_t>(m_fadingPlayed),
                        fromFade * m_channelCount, scratch.begin());
            m_fadingPlayed += static_cast<size_t>(fromFade * m_channelCount);
            const int64_t played = m_paused ? fromFade : frames;
            if (played > fromFade)
                renderFromSource(scratch.data() + fromFade * m_channelCount, played - fromFade);
            rendered += played;
            left -= played;
            if (m_keepReceived)
                m_played.insert(m_played.end(), scratch.begin(),
                                scratch.begin() + played * m_channelCount);
        }
        m_wake.wait_for(lock, stop, period, [] { return false; });
    }
}
