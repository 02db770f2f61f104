#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// The level of a whole file: integrated loudness (EBU R128 / ITU-R BS.1770) in LUFS and true
// peak in dBTP. Minus infinity for silence (nothing above the absolute gate; no sample above
// 0). Any thread.
struct Loudness {
    double integrated = 0;
    double truePeak = 0;

    friend bool operator==(const Loudness&, const Loudness&) = default;
};
Q_DECLARE_METATYPE(Loudness)

namespace LevelMatch {

// Every file plays at this loudness while level matching is on...
inline constexpr double targetLoudness = -18.0;
// ...unless that would lift its true peak above this: it then plays quieter, never limited.
inline constexpr double truePeakCeiling = -1.0;

// The linear gain that brings a file to targetLoudness within truePeakCeiling; 1 when its
// loudness is not known or is not a finite number (silence).
double gain(const std::optional<Loudness>& loudness);

} // namespace LevelMatch

// "-14.2 LUFS, -0.8 dBTP": one decimal each; "-inf" for silence.
QString formatLoudness(const Loudness& loudness);
