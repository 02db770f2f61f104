/*
 * Formats a frequency as text, rounding before choosing the unit.
 */
#include "formatfrequency.h"

#include <cmath>

QString formatFrequency(double hertz)
{
    if (!std::isfinite(hertz) || !(hertz > 0))
        return {};
    // 999.6 becomes 1000 here, so it reads "1.0 kHz", not "1000 Hz".
    const double rounded = std::round(hertz);
    if (rounded < 1000)
        return QString::number(rounded, 'f', 0) + QStringLiteral(" Hz");
    return QString::number(hertz / 1000, 'f', 1) + QStringLiteral(" kHz");
}
