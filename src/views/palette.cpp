#include "palette.h"

namespace Palette {

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor background(const QPalette& palette)
{
    return isDark(palette) ? QColor::fromRgbF(0.055f, 0.055f, 0.06f, 1.0f)
                           : QColor::fromRgbF(0.975f, 0.975f, 0.97f, 1.0f);
}

QColor label(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor text(const QPalette& palette)
{
    return withOpacity(label(palette), 0.88);
}

QColor secondary(const QPalette& palette)
{
    return withOpacity(label(palette), 0.38);
}

QColor waveUnplayed(const QPalette& palette)
{
    return withOpacity(label(palette), 0.16);
}

QColor wavePlayed(const QPalette& palette)
{
    return withOpacity(label(palette), 0.7);
}

QColor hover(const QPalette& palette)
{
    return withOpacity(label(palette), 0.3);
}

} // namespace Palette
