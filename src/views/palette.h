#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

// The window's colours: a background of its own for light and dark, and five tones of the
// primary label colour (the palette's window text). Dark is chosen when the palette's window
// colour is dark. The values are worked out from the palette passed in on every read, so a
// widget that repaints after QEvent::PaletteChange / ThemeChange follows a theme switch at
// once; pass the widget's own palette(). GUI thread.
namespace Palette {

// True when the palette's window colour is dark.
bool isDark(const QPalette& palette = QGuiApplication::palette());

// Light: 0.975, 0.975, 0.97; dark: 0.055, 0.055, 0.06; opaque. The window paints it at
// Layout::backgroundTint over a translucent backdrop, and fully where there is no compositor.
QColor background(const QPalette& palette = QGuiApplication::palette());
// The primary label colour itself (the palette's window text).
QColor label(const QPalette& palette = QGuiApplication::palette());
// The label colour at opacity 0.88: titles, the first empty-state line, the hover time.
QColor text(const QPalette& palette = QGuiApplication::palette());
// At opacity 0.6: the second empty-state line, the chevron at rest, the folder list's other
// columns, the window buttons. (Dimmer would read below 4.5:1 on the background.)
QColor secondary(const QPalette& palette = QGuiApplication::palette());
// At opacity 0.16: waveform bars right of the playback position.
QColor waveUnplayed(const QPalette& palette = QGuiApplication::palette());
// At opacity 0.7: waveform bars left of the playback position.
QColor wavePlayed(const QPalette& palette = QGuiApplication::palette());
// At opacity 0.3: the hover line on the waveform.
QColor hover(const QPalette& palette = QGuiApplication::palette());

// The shade behind the waveform's loop region: at opacity 0.08 on light, 0.14 on dark, where
// a shade of the same contrast looks fainter.
QColor loopRegion(const QPalette& palette = QGuiApplication::palette());
// At opacity 0.5: the region's two edges, 3:1 against the background, so the region shows
// where it lies whatever its shade.
QColor loopEdge(const QPalette& palette = QGuiApplication::palette());
// At opacity 0.1: the band of the selected row in the folder list.
QColor selection(const QPalette& palette = QGuiApplication::palette());
// The outline around the control that has keyboard focus: the palette's highlight, or the
// label colour where the highlight stands out less than 3:1 from the background.
QColor focusRing(const QPalette& palette = QGuiApplication::palette());
// Tool tips in the window's own colours: the background and the label colour.
QPalette toolTipPalette(const QPalette& palette = QGuiApplication::palette());

// The WCAG 2 contrast ratio (1 … 21) of foreground drawn over an opaque background, its alpha
// blended as the painter blends it. Text wants 4.5, icons and outlines 3.
double contrastRatio(const QColor& foreground, const QColor& background);
// top painted over an opaque bottom: the colour on the screen.
QColor blended(const QColor& top, const QColor& bottom);

// color with its alpha multiplied by opacity.
QColor withOpacity(QColor color, double opacity);

// A complete palette of the given appearance for the whole application (dialogs and menus
// included), for when the desktop asks for an appearance that its theme's palette does not
// have. Its window colour is dark exactly when dark is true.
QPalette applicationPalette(bool dark);

} // namespace Palette
