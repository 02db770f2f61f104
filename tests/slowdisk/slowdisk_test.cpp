#include "loudnesscache.h"
#include "openandwait.h"
#include "playermodel.h"
#include "standardizedurl.h"

#include "nulloutput.h"

#include "eventloopwatch.h"
#include "eventwait.h"
#include "signaltone.h"
#include "testenvironment.h"

#include <QUrl>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// These run with the slow disk of slowdisk.c preloaded (see CMakeLists.txt): every read and
// seek of a file in the test's folder takes slowMs longer.
namespace {

constexpr int slowMs = 100;
constexpr int rate = 44100;

// Every frame says where it is, exactly, in float: frame / 2^20.
float frameSample(int64_t frame)
{
    return static_cast<float>(std::ldexp(static_cast<double>(frame), -20));
}

QString positionWave(const QString& folder, const QString& name, double seconds)
{
    const QString file = folder + QLatin1Char('/') + name;
    ToneSpec spec;
    spec.channels = 1;
    spec.seconds = seconds;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    EXPECT_TRUE(writeTone(
        file, spec, [](int64_t frame, int) { return static_cast<double>(frameSample(frame)); }));
    return file;
}

long mainThreadCalls()
{
    using Count = long (*)();
    static const auto count =
        reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "tolvane_slow_main_thread_calls"));
    return count ? count() : -1;
}

// The null outputs of the model's players that are still there, newest last. A player the
// model drops (a neighbour, the file stepped from) takes its output with it.
struct Outputs {
    std::mutex mutex;
    std::vector<NullOutput*> alive; // guarded by mutex
};

class TrackedOutput : public NullOutput {
public:
    explicit TrackedOutput(std::shared_ptr<Outputs> outputs)
        : NullOutput(true), m_outputs(std::move(outputs))
    {
        std::lock_guard lock(m_outputs->mutex);
        m_outputs->alive.push_back(this);
    }
    ~TrackedOutput() override
    {
        std::lock_guard lock(m_outputs->mutex);
        std::erase(m_outputs->alive, this);
    }

private:
    std::shared_ptr<Outputs> m_outputs;
};

} // namespace

// While a file on a slow disk plays, a seek, a gain change and a step to a file not prepared
// yet cost the GUI thread nothing: it never opens, reads or seeks such a file, and its event
// loop keeps turning. The position moves to the target at once and the sound follows there.
TEST(SlowDisk, TheWindowNeverWaitsForTheDisk)
{
    if (mainThreadCalls() < 0)
        GTEST_SKIP() << "runs with the slow disk preloaded";
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("slow"));
    const QString first = positionWave(folder, QStringLiteral("1.wav"), 10);
    positionWave(folder, QStringLiteral("2.wav"), 4);
    qputenv("TOLVANE_SLOW_MS", QByteArray::number(slowMs));
    qputenv("TOLVANE_SLOW_DIR", folder.toUtf8());
    // Known loudness, so that level matching gives the file a gain of its own.
    LoudnessCache::shared().store(standardizedPath(QUrl::fromLocalFile(first)), first,
                                  Loudness{-12.0, -3.0});

    auto outputs = std::make_shared<Outputs>();
    PlayerModel model;
    model.setOutputFactory([outputs] { return std::make_unique<TrackedOutput>(outputs); });
    model.setLevelMatch(false);
    EventLoopWatch watch;

    model.open(QUrl::fromLocalFile(first));
    EXPECT_TRUE(model.url().isEmpty()) << "opened in the background";
    ASSERT_TRUE(waitFor([&] { return model.url().isValid() && model.isPlaying(); }, 30000));
    ASSERT_TRUE(waitFor([&] { return model.current() > 0.2; }, 30000));

    // A seek: the position is the target at once; the sound lands on its frame.
    const double target = 6.0;
    model.seek(target);
    EXPECT_EQ(model.current(), target);
    const auto landing = static_cast<int64_t>(target * rate);
    const auto heardFrom = [&](int64_t frame) {
        std::vector<float> received;
        {
            std::lock_guard lock(outputs->mutex);
            if (outputs->alive.empty())
                return false;
            received = outputs->alive.back()->received();
        }
        const auto at = std::find(received.begin(), received.end(), frameSample(frame));
        if (received.end() - at < 2000)
            return false;
        for (int64_t i = 0; i < 2000; ++i)
            if (at[i] != frameSample(frame + i))
                return false;
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return heardFrom(landing); }, 30000));
    EXPECT_GE(model.current(), target);

    // Level matching gives the file a gain of its own: what was decoded ahead is decoded
    // again, on the engine's thread.
    model.setLevelMatch(true);
    ASSERT_TRUE(waitFor([&] { return model.current() > target + 0.5; }, 30000));

    // A step to a file whose player may not be ready yet.
    model.step(1);
    ASSERT_TRUE(waitFor([&] { return model.url().fileName() == QLatin1String("2.wav"); }, 30000));
    ASSERT_TRUE(waitFor([&] { return heardFrom(0); }, 30000));

    EXPECT_EQ(mainThreadCalls(), 0) << "the GUI thread opened, read or sought a file on the disk";
    std::printf("longest GUI event: %lld ms (reads %d ms late)\n",
                static_cast<long long>(watch.longestMs()), slowMs);
    EXPECT_LT(watch.longestMs(), 50);
    qunsetenv("TOLVANE_SLOW_DIR");
}
