#pragma once

#include "sonogram.h"
#include "sonogramplan.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class AudioBuffer;
class RealFft;

// Gathers the windows [firstWindow, endWindow) of a plan from frames fed in file order, from
// frame `from` on: the frames are mixed to mono (samples that are not finite numbers count as
// silence), and each window is transformed as soon as its last frame is in. A pass reading a
// file in two halves has a builder per half; combine() makes the spectrogram of them. Any
// thread; add() and finish() from one thread at a time, combine() from any (each builder locks
// while it works, so a report sees whole windows).
class SonogramBuilder {
public:
    SonogramBuilder(const SonogramPlan& plan, int64_t firstWindow, int64_t endWindow, int64_t from);
    ~SonogramBuilder();
    SonogramBuilder(const SonogramBuilder&) = delete;
    SonogramBuilder& operator=(const SonogramBuilder&) = delete;

    // The frames [0, frames) of buffer, the next ones of the file.
    void add(const AudioBuffer& buffer, int64_t frames);
    // The file ends after the frames added: the windows that reach past it are completed with
    // silence, those that start past it count as silent.
    void finish();
    // Takes on every window after its own, for a reader that reads on past its part (the
    // reader of the part after it failed).
    void extend();
    // Gives up its windows and what it gathered: another builder reads them.
    void abandon();

    // The spectrogram of what the builders (of one plan, together covering its windows) have
    // transformed so far, normalised by the loudest cell known; a column is known once all its
    // windows are. Empty for an empty plan.
    static Sonogram combine(const std::vector<const SonogramBuilder*>& builders);

private:
    // Holding m_lock.
    void transformReadyWindows(bool ending);
    void transform(int64_t start);

    const SonogramPlan& m_plan;
    const int64_t m_firstWindow;
    mutable std::mutex m_lock;
    int64_t m_endWindow;  // guarded by m_lock
    int64_t m_nextWindow; // guarded by m_lock
    // The mono frames kept, from m_bufferStart on; the adding thread only.
    std::vector<float> m_buffer;
    int64_t m_bufferStart;
    // Per column, the sum of its windows' band powers (rows each) and how many; m_lock.
    std::vector<float> m_sums;
    std::vector<int> m_counts;
    // The rows' bins: a row whose band holds bins takes their mean, a narrower one is
    // interpolated between the two bins around its centre. Immutable.
    struct Band {
        int firstBin = 0;
        int endBin = 0;
        double position = 0;
    };
    std::vector<Band> m_bands;
    std::vector<float> m_hann;
    std::unique_ptr<RealFft> m_fft;
};
