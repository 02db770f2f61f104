/*
 * Derives the player's tones from a QPalette on each call and builds complete light or dark
 * palettes. isDark() picks between two fixed backgrounds, while the text, waveform, hover and loop
 * tones are the window-text colour from label(), thinned by withOpacity(). Nothing is cached, so a
 * result depends only on the palette passed in. applicationPalette() goes the other way and makes
 * a palette that these functions can then read.
 */
#include "palette.h"

namespace Palette {

bool isDark(const QPalette& palette)
{
    // The window greys of applicationPalette() fall well to either side: 0x30 is 48/255, about
    // 0.19, and 0xef is 239/255, about 0.94.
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
    // Scales the alpha instead of replacing it, so a translucent label colour stays translucent:
    // 0.5 at opacity 0.88 gives 0.44.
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

QColor loopRegion(const QPalette& palette)
{
    return withOpacity(label(palette), 0.08);
}

QPalette applicationPalette(bool dark)
{
    // Neutral greys near those of the common desktop themes, with their blue selection.
    const QColor window = dark ? QColor(0x30, 0x30, 0x30) : QColor(0xef, 0xef, 0xef);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x3a) : QColor(0xf6, 0xf6, 0xf6);
    const QColor foreground = dark ? QColor(0xff, 0xff, 0xff) : QColor(0x00, 0x00, 0x00);
    const QColor base = dark ? QColor(0x24, 0x24, 0x24) : QColor(0xff, 0xff, 0xff);
    const QColor muted = dark ? QColor(0x8c, 0x8c, 0x8c) : QColor(0x80, 0x80, 0x80);

    // Derives the bevel shades (light, midlight, mid, dark, shadow) from the button colour.
    QPalette palette(button, window);
    // setColor() without a group writes the active, inactive and disabled groups alike.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        palette.setColor(role, foreground);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase,
                     dark ? QColor(0x2c, 0x2c, 0x2c) : QColor(0xf4, 0xf4, 0xf4));
    palette.setColor(QPalette::ToolTipBase,
                     dark ? QColor(0x3a, 0x3a, 0x3a) : QColor(0xff, 0xff, 0xf0));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::Link, dark ? QColor(0x78, 0xae, 0xed) : QColor(0x1a, 0x5f, 0xb4));
    palette.setColor(QPalette::LinkVisited,
                     dark ? QColor(0xc0, 0x61, 0xcb) : QColor(0x81, 0x3d, 0x9c));
    palette.setColor(QPalette::BrightText,
                     dark ? QColor(0xff, 0x7b, 0x63) : QColor(0xc0, 0x1c, 0x28));
    palette.setColor(QPalette::PlaceholderText, muted);
    // Has to follow the loop above, which also wrote the disabled group; in the reverse order
    // disabled text would end up in the full foreground colour.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, muted);
    return palette;
}

} // namespace Palette
