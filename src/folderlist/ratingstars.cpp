/*
 * Draws a rating as a row of equal stars: one outline is built on first use, then moved along and
 * filled for each star. paint takes the row's length from width, so both must keep the same star
 * size and gap or right alignment drifts.
 */
#include "ratingstars.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace RatingStars {

double width(int halfStars)
{
    // Rounds up, since a half star still takes a whole box: 7 gives 4 stars, 4 * 9 + 3 * 1.5 =
    // 40.5.
    const int stars = (std::max(halfStars, 0) + 1) / 2;
    return stars > 0 ? stars * starSize + (stars - 1) * gap : 0;
}

QPainterPath star()
{
    QPainterPath path;
    const double centre = starSize / 2;
    const double outer = starSize / 2;
    const double inner = outer * 0.42;
    for (int point = 0; point < 10; ++point) {
        const double radius = point % 2 == 0 ? outer : inner;
        const double angle = -std::numbers::pi / 2 + point * std::numbers::pi / 5;
        // The lower points reach only 0.81 of the radius below the centre, so the outline is
        // shifted down by 0.72; it then spans about 0.72 to 8.86 of the 9.
        const QPointF at(centre + radius * std::cos(angle),
                         centre + 0.08 * starSize + radius * std::sin(angle));
        if (point == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    path.closeSubpath();
    return path;
}

void paint(QPainter& painter, const QRectF& rect, int halfStars, const QColor& colour,
           bool alignRight)
{
    const double total = width(halfStars);
    if (total <= 0)
        return;
    static const QPainterPath shape = star();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const double left = alignRight ? rect.right() - total : rect.left();
    const double top = rect.center().y() - starSize / 2;
    for (int star = 0; 2 * star < halfStars; ++star) {
        const QPointF origin(left + star * (starSize + gap), top);
        // With 7, star 3 is the half one: 2 * 3 + 1 == 7.
        const bool half = 2 * star + 1 == halfStars;
        // Saved per star so that the half star's clip goes with it.
        painter.save();
        if (half)
            painter.setClipRect(QRectF(origin, QSizeF(starSize / 2, starSize)), Qt::IntersectClip);
        painter.drawPath(shape.translated(origin));
        painter.restore();
    }
    painter.restore();
}

} // namespace RatingStars
