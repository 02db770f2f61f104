/*
 * The colours are computed from the QPalette passed in, with no state kept between calls. isDark()
 * chooses between light and dark values, and the label's tones go through withOpacity().
 * focusRing() relies on contrastRatio(), which flattens translucent colours with blended() before
 * comparing their luminance. applicationPalette() works the other way, building a palette that
 * isDark() and the rest can then read.
 */
#include "palette.h"

#include <cmath>

namespace Palette {

bool isDark(const QPalette& palette)
{
    // HSL lightness is the mean of the largest and smallest channel; exactly 0.5 counts as light.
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
    // Multiplying keeps a translucent label's own alpha in play: 0.5 at opacity 0.6 becomes 0.3.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor text(const QPalette& palette)
{
    return withOpacity(label(palette), 0.88);
}

QColor secondary(const QPalette& palette)
{
    return withOpacity(label(palette), 0.6);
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
    return withOpacity(label(palette), isDark(palette) ? 0.14 : 0.08);
}

QColor loopEdge(const QPalette& palette)
{
    return withOpacity(label(palette), 0.5);
}

QColor selection(const QPalette& palette)
{
    return withOpacity(label(palette), 0.1);
}

QColor focusRing(const QPalette& palette)
{
    const QColor highlight = palette.color(QPalette::Highlight);
    // The highlight set by applicationPalette() reaches about 3.6 on the light background and 5.1
    // on the dark one, so it is kept in both.
    return contrastRatio(highlight, background(palette)) >= 3 ? highlight : label(palette);
}

QPalette toolTipPalette(const QPalette& palette)
{
    QPalette tips = palette;
    // Colours are read from the argument, not from tips, so overwriting the window roles below
    // cannot affect a later lookup.
    tips.setColor(QPalette::ToolTipBase, background(palette));
    tips.setColor(QPalette::ToolTipText, label(palette));
    // Qt's tool tip paints its frame and text in the window roles.
    tips.setColor(QPalette::Window, background(palette));
    tips.setColor(QPalette::WindowText, label(palette));
    return tips;
}

QColor blended(const QColor& top, const QColor& bottom)
{
    // The alpha of bottom is ignored, hence the need for an opaque one. Black at 0.6 over white
    // gives 0 × 0.6 + 1 × 0.4 = 0.4 in each channel.
    const double a = top.alphaF();
    auto mix = [a](double t, double b) { return t * a + b * (1 - a); };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
                            static_cast<float>(mix(top.greenF(), bottom.greenF())),
                            static_cast<float>(mix(top.blueF(), bottom.blueF())), 1.0f);
}

namespace {
double linear(double channel)
{
    // Undoes the sRGB curve, because luminance is a weighted sum of light and not of encoded
    // values: a channel of 0.5 carries about 0.21 of full light.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color)
{
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
}
} // namespace

double contrastRatio(const QColor& foreground, const QColor& background)
{
    // A translucent background is first laid over black, so that the foreground is blended onto an
    // opaque ground.
    const QColor ground = blended(background, QColor(Qt::black));
    const double a = luminance(blended(foreground, ground));
    const double b = luminance(ground);
    // The lighter colour goes on top, so the ratio never falls below 1. Black on white gives 1.05
    // / 0.05 = 21, and the added 0.05 also rules out division by zero.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The window greys lie well to either side of isDark()'s limit: 0x30 is about 0.19 and 0xef about
// 0.94. The window colour has to be in the palette before background(palette) is called, which
// picks its variant by it.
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
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        palette.setColor(role, foreground);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase,
                     dark ? QColor(0x2c, 0x2c, 0x2c) : QColor(0xf4, 0xf4, 0xf4));
    // Tool tips in the window's own ground rather than the classic pale yellow.
    palette.setColor(QPalette::ToolTipBase, background(palette));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::Link, dark ? QColor(0x78, 0xae, 0xed) : QColor(0x1a, 0x5f, 0xb4));
    palette.setColor(QPalette::LinkVisited,
                     dark ? QColor(0xc0, 0x61, 0xcb) : QColor(0x81, 0x3d, 0x9c));
    palette.setColor(QPalette::BrightText,
                     dark ? QColor(0xff, 0x7b, 0x63) : QColor(0xc0, 0x1c, 0x28));
    palette.setColor(QPalette::PlaceholderText, muted);
    // Must come after the first loop: setColor() without a group writes the disabled group too and
    // would undo the muted text.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, muted);
    return palette;
}

} // namespace Palette
