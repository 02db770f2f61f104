/*
 * Turns a stretch of audio into summed power per column and row, and merges the sums of several
 * builders into one picture. add() mixes frames to mono into a buffer and transforms each window
 * as soon as it is complete; finish() does the windows that run past the end. Buffered frames are
 * dropped once no later window needs them. m_lock covers the sums, counts and window positions, so
 * combine() can take a partial result while a builder is still being fed.
 */
#include "sonogrambuilder.h"

#include "audiobuffer.h"
#include "realfft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {
// Beyond this a sample's square would overflow the transform's sums in single precision.
constexpr float sampleLimit = 1.0e6f;
} // namespace

// Covers the windows from firstWindow up to, not including, endWindow; from is the file position
// of the first frame add() will get. Later calls must continue without a gap, since positions are
// counted from it.
SonogramBuilder::SonogramBuilder(const SonogramPlan& plan, int64_t firstWindow, int64_t endWindow,
                                 int64_t from)
    : m_plan(plan), m_firstWindow(firstWindow),
      m_endWindow(std::min(endWindow, plan.windowCount())), m_nextWindow(firstWindow),
      m_bufferStart(from)
{
    if (plan.isEmpty())
        return;
    const int n = plan.windowSize();
    m_fft = std::make_unique<RealFft>(n);
    if (!m_fft->valid()) {
        m_fft.reset();
        return;
    }
    // Sized for all columns, even when this builder covers only some, so that combine() can add
    // builders index by index.
    m_sums.assign(size_t(plan.columns()) * Sonogram::rows, 0.0f);
    m_counts.assign(size_t(plan.columns()), 0);
    m_hann.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        m_hann[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
    const double binsPerHertz = n / plan.rate();
    const double ratio = plan.topFrequency() / Sonogram::lowestFrequency;
    m_bands.resize(Sonogram::rows);
    for (int r = 0; r < Sonogram::rows; ++r) {
        const double low = Sonogram::lowestFrequency * std::pow(ratio, double(r) / Sonogram::rows);
        const double high =
            Sonogram::lowestFrequency * std::pow(ratio, double(r + 1) / Sonogram::rows);
        // Both edges round up, so a row ends at the bin where the next begins and no bin counts
        // twice. Low rows can be narrower than a bin: with 4096 frames at 48 kHz and a 20 kHz top,
        // row 0 spans bins 1.71 to 1.75, both rounding to 2, and is empty. position, here 1.73,
        // then says where to interpolate; its cap keeps the bin after it within the spectrum.
        Band& band = m_bands[size_t(r)];
        band.firstBin = static_cast<int>(std::ceil(low * binsPerHertz));
        band.endBin = std::min(static_cast<int>(std::ceil(high * binsPerHertz)), n / 2 + 1);
        band.position = std::min(std::sqrt(low * high) * binsPerHertz, double(n / 2) - 1);
    }
}

SonogramBuilder::~SonogramBuilder() = default;

void SonogramBuilder::add(const AudioBuffer& buffer, int64_t frames)
{
    if (!m_fft || frames <= 0)
        return;
    const size_t kept = m_buffer.size();
    m_buffer.resize(kept + size_t(frames));
    float* mono = m_buffer.data() + kept;
    const int channels = buffer.channelCount();
    // Channels are averaged, so 0.5 and -0.1 give 0.2; the lower bound of 1 avoids dividing by
    // zero.
    const float share = 1.0f / float(std::max(channels, 1));
    std::fill(mono, mono + frames, 0.0f);
    for (int c = 0; c < channels; ++c) {
        const float* samples = buffer.channel(c);
        for (int64_t i = 0; i < frames; ++i) {
            const float s = samples[i];
            const float magnitude = std::fabs(s);
            // Without branches, so that it runs in vectors; NaN fails both comparisons.
            const float kept = magnitude <= sampleLimit ? s
                               : magnitude < std::numeric_limits<float>::infinity()
                                   ? std::copysign(sampleLimit, s)
                                   : 0.0f;
            mono[i] += kept * share;
        }
    }
    // Taken only now: combine() never looks at m_buffer, so the mixing above need not hold it up.
    const std::lock_guard guard(m_lock);
    transformReadyWindows(false);
}

void SonogramBuilder::finish()
{
    if (!m_fft)
        return;
    const std::lock_guard guard(m_lock);
    transformReadyWindows(true);
}

void SonogramBuilder::transformReadyWindows(bool ending)
{
    const int n = m_plan.windowSize();
    const int64_t bufferEnd = m_bufferStart + int64_t(m_buffer.size());
    while (m_nextWindow < m_endWindow) {
        const int64_t start = m_plan.windowStart(m_nextWindow);
        // While more frames may come, a window waits until it is full. At the end it is padded:
        // with bufferEnd at 10000 and 4096 frames a window, one starting at 9000 gets 1096 fewer
        // than 4096 missing, that is 3096 zeros, and one starting at 10000 is not transformed.
        if (start + n > bufferEnd && !ending)
            break;
        // Nothing after the end of what the file holds (a header may state any length): the
        // columns there stay silent.
        if (start >= bufferEnd) {
            // Counts the remaining windows as done, so combine() reports their columns as known
            // instead of waiting for them.
            m_nextWindow = m_endWindow;
            break;
        }
        // Must run before m_nextWindow advances, because transform() takes the column from it.
        transform(start);
        ++m_counts[size_t(m_plan.columnOf(m_nextWindow))];
        ++m_nextWindow;
    }
    // What the next window needs stays, also past this builder's last (extend()).
    const int64_t keepFrom =
        m_nextWindow < m_plan.windowCount() ? m_plan.windowStart(m_nextWindow) : bufferEnd;
    // Limited at both ends: nothing goes when the next window starts before the buffer, and no
    // more than the buffer holds when it starts beyond it. m_bufferStart moves by the same amount,
    // so it still names the position of the first frame kept.
    const int64_t drop = std::clamp<int64_t>(keepFrom - m_bufferStart, 0, int64_t(m_buffer.size()));
    if (drop > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + drop);
        m_bufferStart += drop;
    }
}

// Adds the spectrum of the window at start to the column of m_nextWindow. The caller holds m_lock.
void SonogramBuilder::transform(int64_t start)
{
    const int n = m_plan.windowSize();
    float* in = m_fft->input();
    const int64_t bufferEnd = m_bufferStart + int64_t(m_buffer.size());
    if (start >= m_bufferStart && start + n <= bufferEnd) {
        const float* frames = m_buffer.data() + (start - m_bufferStart);
        for (int i = 0; i < n; ++i)
            in[i] = frames[i] * m_hann[size_t(i)];
    } else {
        for (int i = 0; i < n; ++i) {
            const int64_t frame = start + i;
            // Before the start of the file (or of what this builder was given) and after its
            // end: silence.
            in[i] = frame >= m_bufferStart && frame < bufferEnd
                        ? m_buffer[size_t(frame - m_bufferStart)] * m_hann[size_t(i)]
                        : 0.0f;
        }
    }
    m_fft->run();
    const float* power = m_fft->power();
    float* sums = m_sums.data() + size_t(m_plan.columnOf(m_nextWindow)) * Sonogram::rows;
    for (int r = 0; r < Sonogram::rows; ++r) {
        const Band& band = m_bands[size_t(r)];
        float value = 0;
        if (band.endBin > band.firstBin) {
            for (int k = band.firstBin; k < band.endBin; ++k)
                value += power[k];
            // The mean, not the sum: high rows span many more bins than low ones and would look
            // louder just for that.
            value /= float(band.endBin - band.firstBin);
        } else {
            // No bin falls in this row, so its power is interpolated between the two around its
            // centre: at position 1.73, 27% of bin 1 and 73% of bin 2.
            const int k = static_cast<int>(band.position);
            const auto t = static_cast<float>(band.position - k);
            value = (1 - t) * power[k] + t * power[k + 1];
        }
        sums[r] += value;
    }
}

// Lets this builder carry on to the plan's last window. The frames from m_nextWindow on are still
// buffered, and are transformed at the next add() or finish().
void SonogramBuilder::extend()
{
    const std::lock_guard guard(m_lock);
    m_endWindow = m_plan.windowCount();
}

// Withdraws this builder's share: its sums become zero and its range empty, so combine() neither
// counts its windows nor waits for them.
void SonogramBuilder::abandon()
{
    const std::lock_guard guard(m_lock);
    std::fill(m_sums.begin(), m_sums.end(), 0.0f);
    std::fill(m_counts.begin(), m_counts.end(), 0);
    m_endWindow = m_firstWindow;
}

// All builders must share one plan, as the first one's gives the layout. They are locked one after
// another, so the result may catch them at slightly different moments.
Sonogram SonogramBuilder::combine(const std::vector<const SonogramBuilder*>& builders)
{
    if (builders.empty() || builders.front()->m_plan.isEmpty())
        return {};
    const SonogramPlan& plan = builders.front()->m_plan;
    const int columns = plan.columns();
    constexpr int rows = Sonogram::rows;
    std::vector<float> sums(size_t(columns) * rows, 0.0f);
    std::vector<int> counts(size_t(columns), 0);
    std::vector<bool> known(size_t(columns), true);
    for (const SonogramBuilder* builder : builders) {
        const std::lock_guard guard(builder->m_lock);
        for (size_t i = 0; i < sums.size(); ++i)
            sums[i] += builder->m_sums[i];
        for (int c = 0; c < columns; ++c) {
            counts[size_t(c)] += builder->m_counts[size_t(c)];
            // The column's windows that are this builder's must all be done.
            const int64_t first = std::max(plan.firstWindowOf(c), builder->m_firstWindow);
            const int64_t end = std::min(plan.firstWindowOf(c + 1), builder->m_endWindow);
            // A column split between builders needs both parts: with windows 40 to 47 divided at
            // 44, the first builder must have reached 44 and the second 48.
            if (first < end && builder->m_nextWindow < end)
                known[size_t(c)] = false;
        }
    }
    // Decibels of the known cells, and the loudest of them.
    std::vector<float> decibels(sums.size(), -INFINITY);
    float loudest = -INFINITY;
    for (int c = 0; c < columns; ++c) {
        // A known column without windows keeps minus infinity, which becomes level 0 below.
        if (!known[size_t(c)] || counts[size_t(c)] == 0)
            continue;
        for (int r = 0; r < rows; ++r) {
            const size_t i = size_t(c) * rows + size_t(r);
            const float mean = sums[i] / float(counts[size_t(c)]);
            if (mean > 0 && std::isfinite(mean)) {
                decibels[i] = 10 * std::log10(mean);
                loudest = std::max(loudest, decibels[i]);
            }
        }
    }
    Sonogram result;
    result.columns = columns;
    result.topFrequency = plan.topFrequency();
    result.levels = QByteArray(qsizetype(sums.size()), '\0');
    result.known = QByteArray(columns, '\0');
    // Levels are relative to the loudest cell known so far, so a column can darken in a later call
    // once something louder is read. A cell 30 dB under the loudest gets 60 × 255 ÷ 90 = 170; one
    // 90 dB or more under it gets 0.
    const auto floor = static_cast<float>(loudest - Sonogram::range);
    const auto scale = static_cast<float>(255 / Sonogram::range);
    for (int c = 0; c < columns; ++c) {
        result.known[c] = known[size_t(c)] ? 1 : 0;
        // With no cell above zero there is no reference level: the levels stay 0, but the columns
        // still count as known.
        if (!std::isfinite(loudest))
            continue;
        for (int r = 0; r < rows; ++r) {
            const size_t i = size_t(c) * rows + size_t(r);
            const float value = std::clamp((decibels[i] - floor) * scale, 0.0f, 255.0f);
            result.levels[qsizetype(i)] = static_cast<char>(std::lround(value));
        }
    }
    return result;
}
