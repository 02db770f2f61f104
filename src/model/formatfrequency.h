#pragma once

#include <QString>

// A frequency as the spectrogram's texts show it: "440 Hz" below 1 kHz, "4.0 kHz" and
// "12.5 kHz" from there on (one decimal); "" for one that is not a positive finite number.
QString formatFrequency(double hertz);
