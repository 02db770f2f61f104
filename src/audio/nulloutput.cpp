#include "nulloutput.h"

#include "manualclock.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr auto period = std::chrono::milliseconds(10);
// Frames rendered at once: the scratch buffer stays small whatever the rate.
constexpr int64_t sliceFrames = 4096;
} // namespace

NullOutput::NullOutput(bool keepReceived, std::shared_ptr<ManualClock> clock)
    : m_keepReceived(keepReceived),
      m_clock(clock ? std::shared_ptr<AudioClock>(clock) : AudioClock::steady()),
      m_manual(std::move(clock))
{}

NullOutput::~NullOutput()
{
    if (m_subscription >= 0)
        m_manual->unsubscribe(m_subscription);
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
    if (m_manual) {
        m_subscription = m_manual->subscribe([this] {
            std::lock_guard lock(m_mutex);
            renderDue();
        });
        return true;
    }
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

std::shared_ptr<AudioClock> NullOutput::clock() const
{
    return m_clock;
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
        restartClock();
    }
    m_wake.notify_all();
}

void NullOutput::reset(const std::function<void()>& fn)
{
    std::lock_guard lock(m_mutex);
    if (!m_paused)
        fadeOutNow();
    restartClock();
    if (fn)
        fn();
    m_fadeInAt = 0;
}

int64_t NullOutput::unheardFrames()
{
    std::lock_guard lock(m_mutex);
    // It holds nothing beyond what it plays: the source's next frames are the first not heard.
    return m_paused || m_fadingPlayed < m_fading.size() ? -1 : 0;
}

bool NullOutput::rewrite(const std::function<bool(int64_t unheard)>& fn)
{
    std::lock_guard lock(m_mutex);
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
        std::unique_lock lock(m_mutex);
        const auto idle = [&] {
            return (m_paused && m_fadingPlayed == m_fading.size()) || m_failed.load();
        };
        while (!stop.stop_requested()) {
            // Paused, the fade-out still plays to its end.
            if (idle()) {
                m_wake.wait(lock, stop, [&] { return !idle(); });
                continue;
            }
            renderDue();
            m_wake.wait_for(lock, stop, period, [] { return false; });
        }
    } catch (const std::exception&) {
        // As a device that went away: the player goes on with a new output.
        m_failed.store(true);
    }
}

void NullOutput::restartClock()
{
    m_started = m_clock->now();
    m_rendered = 0;
}

void NullOutput::renderDue()
{
    const auto fadingLeft = [&] {
        return static_cast<int64_t>(m_fading.size() - m_fadingPlayed) / m_channelCount;
    };
    if ((m_paused && fadingLeft() == 0) || m_failed.load())
        return;
    const AudioClock::TimePoint now = m_clock->now();
    // Render what the clock's time has consumed since it started.
    // In whole nanoseconds: a double's rounding would lose a frame now and then.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_started);
    const auto frames =
        static_cast<int64_t>(static_cast<__int128>(elapsed.count()) * m_sampleRate / 1'000'000'000);
    const int64_t due = frames - m_rendered;
    if (due > m_sampleRate && !m_manual) {
        // A stall of more than a second (a stopped process, a suspended machine): a device
        // would have stopped with it, so go on from now instead of catching up.
        restartClock();
        return;
    }
    for (int64_t left = due; left > 0;) {
        const int64_t fading = fadingLeft();
        if (m_paused && fading == 0)
            break;
        const int64_t frames = std::min(left, sliceFrames);
        m_scratch.resize(static_cast<size_t>(frames * m_channelCount));
        const int64_t fromFade = std::min(frames, fading);
        std::copy_n(m_fading.begin() + static_cast<std::ptrdiff_t>(m_fadingPlayed),
                    fromFade * m_channelCount, m_scratch.begin());
        m_fadingPlayed += static_cast<size_t>(fromFade * m_channelCount);
        const int64_t played = m_paused ? fromFade : frames;
        if (played > fromFade)
            renderFromSource(m_scratch.data() + fromFade * m_channelCount, played - fromFade);
        m_rendered += played;
        left -= played;
        if (m_keepReceived)
            m_played.insert(m_played.end(), m_scratch.begin(),
                            m_scratch.begin() + played * m_channelCount);
    }
}
