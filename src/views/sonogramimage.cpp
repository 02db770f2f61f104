/*
 * Turns a grid of spectrogram levels into a picture and keeps the last one. The cached path
 * compares its arguments with the stored copies and redraws only on a difference. Drawing works
 * out the cells behind each pixel row once, then fills one pixel column at a time.
 */
#include "sonogramimage.h"

#include "colourmap.h"

#include <algorithm>
#include <vector>

// The reference is to the stored picture, so a later redraw changes what it shows.
const QImage& SonogramImage::image(const Sonogram& spectrogram, QSize pixels, bool dark)
{
    // Comparing the levels costs less than drawing them again; they are shared, mostly.
    if (m_image.isNull() || pixels != m_pixels || dark != m_dark ||
        !(spectrogram == m_spectrogram)) {
        m_spectrogram = spectrogram;
        m_pixels = pixels;
        m_dark = dark;
        m_image = make(spectrogram, pixels, dark);
    }
    return m_image;
}

QImage SonogramImage::make(const Sonogram& spectrogram, QSize pixels, bool dark)
{
    const int width = pixels.width();
    const int height = pixels.height();
    // The sizes must agree with the column count, since the loops below index by it.
    if (spectrogram.isEmpty() || width <= 0 || height <= 0 ||
        spectrogram.levels.size() != qsizetype(spectrogram.columns) * Sonogram::rows ||
        spectrogram.known.size() != spectrogram.columns)
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    constexpr int rows = Sonogram::rows;
    const int columns = spectrogram.columns;
    // The rows each pixel row covers, the top pixel row holding the highest.
    std::vector<std::pair<int, int>> rowRanges(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const int fromBottom = height - 1 - y;
        const int low = static_cast<int>(qint64(fromBottom) * rows / height);
        const int high =
            std::max(low + 1, static_cast<int>(qint64(fromBottom + 1) * rows / height));
        rowRanges[size_t(y)] = {low, std::min(high, rows)};
    }
    std::vector<unsigned char> column(rows);
    for (int x = 0; x < width; ++x) {
        // With 10 columns over 4 pixels, x = 1 takes columns 2 to 4; with 3 over 6, x = 0 and x =
        // 1 both take column 0.
        const int first = static_cast<int>(qint64(x) * columns / width);
        const int end = std::max(first + 1, static_cast<int>(qint64(x + 1) * columns / width));
        bool known = true;
        std::fill(column.begin(), column.end(), 0);
        for (int c = first; c < std::min(end, columns) && known; ++c) {
            known = spectrogram.isKnown(c);
            for (int r = 0; r < rows; ++r)
                column[size_t(r)] = std::max(column[size_t(r)], spectrogram.level(c, r));
        }
        // One unknown column among those covered leaves the whole pixel column transparent.
        if (!known)
            continue;
        for (int y = 0; y < height; ++y) {
            const auto [low, high] = rowRanges[size_t(y)];
            const unsigned char level =
                *std::max_element(column.begin() + low, column.begin() + high);
            // At full alpha, premultiplied and plain colours are equal.
            image.setPixel(x, y, ColourMap::colour(level, dark) | 0xff000000u);
        }
    }
    return image;
}
