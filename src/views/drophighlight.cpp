#include "drophighlight.h"

#include "palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

DropHighlight::DropHighlight(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DropHighlight::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Palette::withOpacity(Palette::label(palette()), 0.25), 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Dash lengths are in units of the pen width: 4 on, 4 off.
    pen.setDashPattern({4, 4});
    pen.setDashOffset(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the path; half a pixel in keeps the 1-pixel line crisp.
    const QRectF outline = QRectF(rect()).adjusted(8.5, 8.5, -8.5, -8.5);
    painter.drawRoundedRect(outline, 10, 10);
}
