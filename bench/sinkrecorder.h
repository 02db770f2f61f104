#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

// What the sink plays, read by parec from its monitor with a 5 ms latency on a thread of its
// own (signed 16-bit, 48 kHz, channel 0 kept), each block stamped with the moment it arrived:
// the moment sound first arrives after arm(), as the user hears it, and the recording itself.
// Needs the test services' null sink (TOLVANE_TEST_SINK); without it, available() is false.
class SinkRecorder {
public:
    static constexpr int rate = 48000;

    SinkRecorder()
    {
        const QByteArray sink = qgetenv("TOLVANE_TEST_SINK");
        if (sink.isEmpty())
            return;
        const QByteArray command = "parec -d " + sink +
                                   ".monitor --raw --latency-msec=5 --format=s16le --rate=48000 "
                                   "--channels=2 2>/dev/null";
        m_pipe = ::popen(command.constData(), "r");
        if (m_pipe)
            m_thread = std::jthread([this](std::stop_token stop) { listen(stop); });
    }
    ~SinkRecorder()
    {
        if (m_thread.joinable()) {
            m_thread.request_stop();
            m_thread.join();
        }
        if (m_pipe)
            ::pclose(m_pipe);
    }
    bool available() const { return m_pipe != nullptr; }
    void arm() { m_firstSound.store(0); }
    // Nanoseconds on the steady clock of the first sound since arm(); 0 when none came.
    int64_t waitForSound(int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_firstSound.load() == 0 && timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return m_firstSound.load();
    }
    // Until the sink has played 100 ms of silence.
    void waitForSilence()
    {
        QElapsedTimer timer;
        timer.start();
        while (now() - m_lastSound.load() < 100'000'000 && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Keeps what arrives from now on (channel 0, as fractions of full scale) until taken.
    void startKeeping()
    {
        std::lock_guard lock(m_mutex);
        m_kept.clear();
        m_keptFrom = 0;
        m_keeping = true;
    }
    // What arrived since startKeeping(), and the moment its first sample arrived.
    std::vector<float> takeKept(int64_t* firstAt)
    {
        std::lock_guard lock(m_mutex);
        m_keeping = false;
        *firstAt = m_keptFrom;
        return std::move(m_kept);
    }
    static int64_t now() { return QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs(); }

private:
    void listen(std::stop_token stop)
    {
        int16_t samples[480]; // 5 ms of stereo
        while (!stop.stop_requested()) {
            if (std::fread(samples, sizeof samples, 1, m_pipe) != 1)
                return;
            const int64_t at = now();
            for (const int16_t sample : samples) {
                if (std::abs(sample) > 328) {
                    m_lastSound.store(at);
                    int64_t none = 0;
                    m_firstSound.compare_exchange_strong(none, at);
                    break;
                }
            }
            std::lock_guard lock(m_mutex);
            if (!m_keeping)
                continue;
            // The block was read when its last sample arrived.
            if (m_kept.empty())
                m_keptFrom = at - int64_t(240) * 1'000'000'000 / rate;
            for (size_t i = 0; i < std::size(samples); i += 2)
                m_kept.push_back(static_cast<float>(samples[i]) / 32768.0f);
        }
    }

    FILE* m_pipe = nullptr;
    std::atomic<int64_t> m_firstSound{0};
    std::atomic<int64_t> m_lastSound{0};
    std::mutex m_mutex;
    bool m_keeping = false;    // guarded by m_mutex
    std::vector<float> m_kept; // guarded by m_mutex
    int64_t m_keptFrom = 0;    // guarded by m_mutex
    std::jthread m_thread;
};
