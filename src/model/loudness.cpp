#include "loudness.h"

#include <algorithm>
#include <cmath>

namespace LevelMatch {

double gain(const std::optional<Loudness>& loudness)
{
    if (!loudness || !std::isfinite(loudness->integrated))
        return 1.0;
    double decibels = targetLoudness - loudness->integrated;
    // A file with no peak at all (but loudness) cannot exist; an unknown peak limits nothing.
    if (std::isfinite(loudness->truePeak))
        decibels = std::min(decibels, truePeakCeiling - loudness->truePeak);
    return std::pow(10.0, decibels / 20.0);
}

} // namespace LevelMatch

namespace {

QString decibels(double value)
{
    if (std::isnan(value))
        return QStringLiteral("?");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // -0.04 would read "-0.0".
    const double rounded = std::round(value * 10) / 10;
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', 1);
}

} // namespace

QString formatLoudness(const Loudness& loudness)
{
    return decibels(loudness.integrated) + QStringLiteral(" LUFS, ") + decibels(loudness.truePeak) +
           QStringLiteral(" dBTP");
}
