#pragma once

#include "sonogram.h"

#include <QImage>
#include <QSize>

// The picture of a spectrogram at a size in device pixels: each pixel shows the loudest cell
// among those it covers (a cell repeats over several pixels where there are fewer cells), in
// ColourMap's colours; columns not known yet are transparent. Kept until the spectrogram, the
// size or the palette changes. GUI thread.
class SonogramImage {
public:
    const QImage& image(const Sonogram& spectrogram, QSize pixels, bool dark);

    static QImage make(const Sonogram& spectrogram, QSize pixels, bool dark);

private:
    Sonogram m_spectrogram;
    QSize m_pixels;
    bool m_dark = false;
    QImage m_image;
};
