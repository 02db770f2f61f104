#include "sonogramplan.h"

#include "sonogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {
// A corrupt header may state any length; the arithmetic must not overflow on it.
using Wide = __int128;
constexpr double windowSeconds = 0.17;
} // namespace

SonogramPlan::SonogramPlan(int64_t total, double rate, int columns)
{
    if (!(rate >= 1000) || !std::isfinite(rate) || total <= 0 || columns <= 0)
        return;
    const auto wanted = static_cast<unsigned>(std::min(rate * windowSeconds, double(1 << 20)));
    m_windowSize = std::clamp(static_cast<int>(std::bit_ceil(wanted)), 256, maxWindowSize);
    if (total < m_windowSize / 4)
        return;
    m_total = total;
    m_rate = rate;
    m_topFrequency = std::min(rate / 2, Sonogram::highestFrequency);
    m_columns = std::min(columns, Sonogram::maxColumns);
    m_firstWindow.resize(static_cast<size_t>(m_columns) + 1);
    const int64_t hop = m_windowSize / 2;
    int64_t windows = 0;
    for (int c = 0; c < m_columns; ++c) {
        m_firstWindow[static_cast<size_t>(c)] = windows;
        const int64_t length = firstFrameOf(c + 1) - firstFrameOf(c);
        // No more than half a window apart: every frame is in two windows.
        windows += std::max<int64_t>(1, (length + hop - 1) / hop);
    }
    m_firstWindow.back() = windows;
}

int64_t SonogramPlan::firstFrameOf(int64_t c) const
{
    return static_cast<int64_t>((Wide(c) * m_total + m_columns - 1) / m_columns);
}

int SonogramPlan::columnOf(int64_t w) const
{
    const auto after = std::upper_bound(m_firstWindow.cbegin(), m_firstWindow.cend(), w);
    return std::clamp(static_cast<int>(after - m_firstWindow.cbegin()) - 1, 0, m_columns - 1);
}

int64_t SonogramPlan::windowStart(int64_t w) const
{
    const int c = columnOf(w);
    const int64_t first = firstWindowOf(c);
    const int64_t count = firstWindowOf(c + 1) - first;
    const int64_t from = firstFrameOf(c);
    const int64_t length = firstFrameOf(c + 1) - from;
    // The centre of the j-th of count equal stretches of the column.
    const auto centre =
        static_cast<int64_t>(Wide(from) + (Wide(2 * (w - first) + 1) * length) / (2 * count));
    return centre - m_windowSize / 2;
}

int64_t SonogramPlan::firstWindowFrom(int64_t frame) const
{
    // Window starts only grow: the first one at frame or later, by halving.
    int64_t lo = 0;
    int64_t hi = windowCount();
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (windowStart(mid) < frame)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}
