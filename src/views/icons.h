#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

// The small line icons of the window, as vector paths in device-independent pixels, centred
// in the box they are given. They are meant to be stroked with strokeIcon(), whose pen width
// stands for the weight of the glyph. Shared by the window content and the window shell.
namespace Icons {

// A chevron of width about 0.9 × size and height half of that, pointing up or down.
QPainterPath chevron(const QRectF& box, double size, bool up);
// A cross (close) and a bar (minimise), size × size.
QPainterPath close(const QRectF& box, double size);
QPainterPath minimise(const QRectF& box, double size);
// A circle of diameter size with an "i" in it (info).
QPainterPath info(const QRectF& box, double size);
// Two arrows chasing each other round a rounded rectangle (repeat), about size × 0.8 size.
QPainterPath repeat(const QRectF& box, double size);
// Two arrows pointing outwards from a bar in the middle (keep the playback position).
QPainterPath keepPosition(const QRectF& box, double size);

// Strokes path antialiased with round caps and joins.
void strokeIcon(QPainter& painter, const QPainterPath& path, const QColor& color, double width);

} // namespace Icons
