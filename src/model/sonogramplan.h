#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How the spectrogram of a file of total frames at rate is cut into windows of the transform:
// each column is covered by Hann windows of windowSize() frames that overlap by half or more (a
// column shorter than half a window has one, centred on it), so that every frame counts, and the
// column shows the mean of their power spectra. The window is about 0.17 s whatever the rate
// (8192 frames at 44.1 and 48 kHz: bins 5.4 Hz apart, which parts a hum at 50 Hz from its
// neighbours), at most 16384 frames. Frames before the start and after the end of the file read
// as silence. Windows are numbered in the order of their first frames. Immutable; any thread.
class SonogramPlan {
public:
    static constexpr int maxWindowSize = 16384;

    // columns is lowered to Sonogram::maxColumns; a file of fewer frames than a quarter of a
    // window, or without a rate, gets an empty plan.
    SonogramPlan(int64_t total, double rate, int columns);

    bool isEmpty() const { return m_columns <= 0; }
    int64_t total() const { return m_total; }
    double rate() const { return m_rate; }
    int columns() const { return m_columns; }
    int windowSize() const { return m_windowSize; }
    // The Nyquist frequency or Sonogram::highestFrequency, whichever is lower.
    double topFrequency() const { return m_topFrequency; }
    int64_t windowCount() const { return isEmpty() ? 0 : m_firstWindow.back(); }
    // The first frame of window w.
    int64_t windowStart(int64_t w) const;
    // The column window w belongs to.
    int columnOf(int64_t w) const;
    // The first window of column c; firstWindowOf(columns()) is windowCount().
    int64_t firstWindowOf(int c) const { return m_firstWindow[static_cast<size_t>(c)]; }
    // The first window that starts at frame or later (windowCount() when none does).
    int64_t firstWindowFrom(int64_t frame) const;

private:
    int64_t firstFrameOf(int64_t c) const;

    int64_t m_total = 0;
    double m_rate = 0;
    int m_columns = 0;
    int m_windowSize = 0;
    double m_topFrequency = 0;
    // columns + 1 entries.
    std::vector<int64_t> m_firstWindow;
};
