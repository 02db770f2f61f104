/*
 * Reduces the input to whole seconds that fit an int64_t, then splits them by division and
 * remainder.
 */
#include "formattime.h"

#include <cmath>
#include <cstdint>
#include <limits>

QString formatTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00");

    // 2^63 is the first double that no longer fits a signed 64-bit integer.
    constexpr double firstUnrepresentable = 9223372036854775808.0;
    // Converting a double outside int64_t's range is undefined, so the comparison must come before
    // the cast.
    const int64_t s = seconds >= firstUnrepresentable ? std::numeric_limits<int64_t>::max()
                                                      : static_cast<int64_t>(seconds);
    const long long m = (s % 3600) / 60;
    const long long r = s % 60;
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", m, r);
    // 3725.9 gives s = 3725, m = 2, r = 5 and reads "1:02:05".
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(s / 3600), m, r);
}
