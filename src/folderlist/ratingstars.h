#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

// A rating drawn as stars (FileRating's half-stars: 8 is four stars, 7 three and a half), for
// the folder list's rating column and the title row. Only the stars given are drawn, filled
// in one colour, a half star as its left half; nothing for no rating. GUI thread.
namespace RatingStars {

// One star's box, and the gap between two.
inline constexpr double starSize = 9;
inline constexpr double gap = 1.5;

// The width the stars of this rating take; 0 for none.
double width(int halfStars);
// A five-pointed star in a box of starSize at the origin.
QPainterPath star();
// Draws the stars against the rect's right edge (alignRight) or its left one, centred
// vertically.
void paint(QPainter& painter, const QRectF& rect, int halfStars, const QColor& colour,
           bool alignRight);

} // namespace RatingStars
