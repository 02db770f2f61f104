#include "icons.h"

#include <QPainter>
#include <QPen>

namespace Icons {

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

void strokeIcon(QPainter& painter, const QPainterPath& path, const QColor& color, double width)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

} // namespace Icons
