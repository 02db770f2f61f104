#pragma once

#include <QRgb>

// The spectrogram's colours: a perceptual sequential map (magma's, from near black through
// purple and orange to pale yellow), run so that silence lies near the window's background and
// level is contrast against it: from black up on the dark background, from pale yellow down on
// the light one. Any thread.
namespace ColourMap {

// The colour of level 0 (silence, or 90 dB under the file's loudest) … 255 (the loudest).
QRgb colour(int level, bool dark);

} // namespace ColourMap
