/*
 * Maps height on the logarithmic axis to hertz and back: with a 20 kHz top, fraction 0.5 is about
 * 632 Hz.
 */
#include "sonogram.h"

#include <cmath>

double Sonogram::frequencyAt(double fraction) const
{
    // The negated comparison also catches a NaN top and the default of 0.
    if (!(topFrequency > lowestFrequency))
        return lowestFrequency;
    return lowestFrequency * std::pow(topFrequency / lowestFrequency, fraction);
}

double Sonogram::fractionOf(double frequency) const
{
    if (!(topFrequency > lowestFrequency) || !(frequency > 0))
        return 0;
    return std::log(frequency / lowestFrequency) / std::log(topFrequency / lowestFrequency);
}
