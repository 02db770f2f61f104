/*
 * Builds the glyphs as bare line paths and strokes them. The box supplies only the centre, size
 * sets every length, and y grows downwards, so a smaller y is higher up. Separate strokes of one
 * glyph are subpaths begun with moveTo(). The paths carry no pen or colour; strokeIcon() adds
 * both.
 */
#include "icons.h"

#include <QPainter>
#include <QPen>

namespace Icons {

// With size 10 in a 36 × 14 box the centre is (18, 7): the arms start at x 13.5 and 22.5, and
// pointing up puts the tip at y 4.75 and the arm ends at 9.25.
QPainterPath chevron(const QRectF& box, double size, bool up)
{
    const double halfWidth = size * 0.45;
    const double halfHeight = size * 0.225;
    const QPointF centre = box.center();
    const double tipY = up ? centre.y() - halfHeight : centre.y() + halfHeight;
    const double armY = up ? centre.y() + halfHeight : centre.y() - halfHeight;
    QPainterPath path;
    path.moveTo(centre.x() - halfWidth, armY);
    path.lineTo(centre.x(), tipY);
    path.lineTo(centre.x() + halfWidth, armY);
    return path;
}

QPainterPath close(const QRectF& box, double size)
{
    const double half = size / 2;
    const QPointF c = box.center();
    QPainterPath path;
    path.moveTo(c.x() - half, c.y() - half);
    path.lineTo(c.x() + half, c.y() + half);
    path.moveTo(c.x() + half, c.y() - half);
    path.lineTo(c.x() - half, c.y() + half);
    return path;
}

QPainterPath minimise(const QRectF& box, double size)
{
    const double half = size / 2;
    const QPointF c = box.center();
    QPainterPath path;
    path.moveTo(c.x() - half, c.y());
    path.lineTo(c.x() + half, c.y());
    return path;
}

QPainterPath info(const QRectF& box, double size)
{
    const double r = size / 2;
    const QPointF c = box.center();
    QPainterPath path;
    path.addEllipse(c, r, r);
    // The dot as a zero-length stroke: round caps make it a disc.
    path.moveTo(c.x(), c.y() - r * 0.45);
    // The extra 0.01 keeps the two points apart: QPainterPath drops a line to the point it is
    // already at.
    path.lineTo(c.x(), c.y() - r * 0.45 + 0.01);
    path.moveTo(c.x(), c.y() - r * 0.05);
    path.lineTo(c.x(), c.y() + r * 0.5);
    return path;
}

// The lower run is the upper one turned half a circle about the centre. With size 10 the runs lie
// 3.2 above and below the centre, and the arrow heads reach 2 further.
QPainterPath repeat(const QRectF& box, double size)
{
    const double w = size / 2;
    const double h = size * 0.32;
    const double arrow = size * 0.2;
    const QPointF c = box.center();
    QPainterPath path;
    // Upper run, left to right, ending in an arrow head.
    path.moveTo(c.x() - w, c.y() + h * 0.2);
    path.lineTo(c.x() - w, c.y() - h);
    path.lineTo(c.x() + w * 0.9, c.y() - h);
    path.moveTo(c.x() + w * 0.9 - arrow, c.y() - h - arrow);
    path.lineTo(c.x() + w * 0.9, c.y() - h);
    path.lineTo(c.x() + w * 0.9 - arrow, c.y() - h + arrow);
    // Lower run, right to left.
    path.moveTo(c.x() + w, c.y() - h * 0.2);
    path.lineTo(c.x() + w, c.y() + h);
    path.lineTo(c.x() - w * 0.9, c.y() + h);
    path.moveTo(c.x() - w * 0.9 + arrow, c.y() + h - arrow);
    path.lineTo(c.x() - w * 0.9, c.y() + h);
    path.lineTo(c.x() - w * 0.9 + arrow, c.y() + h + arrow);
    return path;
}

QPainterPath keepPosition(const QRectF& box, double size)
{
    const double half = size / 2;
    const double arrow = size * 0.22;
    const QPointF c = box.center();
    QPainterPath path;
    path.moveTo(c.x(), c.y() - half);
    path.lineTo(c.x(), c.y() + half);
    // The sign mirrors one arrow into two. With size 10 each shaft runs from 1.5 to 5 beside the
    // bar, and its head opens back to 2.8.
    for (const double side : {-1.0, 1.0}) {
        const double tip = c.x() + side * half;
        path.moveTo(c.x() + side * size * 0.15, c.y());
        path.lineTo(tip, c.y());
        path.moveTo(tip - side * arrow, c.y() - arrow);
        path.lineTo(tip, c.y());
        path.lineTo(tip - side * arrow, c.y() + arrow);
    }
    return path;
}

void strokeIcon(QPainter& painter, const QPainterPath& path, const QColor& color, double width)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this, drawPath() would fill the open shapes with whatever brush the caller had set.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

} // namespace Icons
