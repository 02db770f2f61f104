/*
 * Converts between fractions of a logarithmic frequency axis and frequencies, each function
 * inverting the other.
 */
#include "spectrogram.h"

#include <cmath>

double Spectrogram::frequencyAt(double fraction) const
{
    if (!(topFrequency > lowestFrequency))
        return lowestFrequency;
    // Equal steps multiply equally: halfway from 20 to 2000 is 200.
    return lowestFrequency * std::pow(topFrequency / lowestFrequency, fraction);
}

double Spectrogram::fractionOf(double frequency) const
{
    if (!(topFrequency > lowestFrequency) || !(frequency > 0))
        return 0;
    return std::log(frequency / lowestFrequency) / std::log(topFrequency / lowestFrequency);
}
