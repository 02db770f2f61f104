/*
 * Draws a small line icon as a button: the constructor fixes its size, focus policy and name,
 * setTint() stores a colour, and paintEvent() builds the path for the chosen icon and strokes it
 * in that colour.
 */
#include "titlebarbutton.h"

#include "focusring.h"
#include "icons.h"

#include <QPainter>

namespace {
// The stroke of an 11-pixel semibold symbol.
constexpr double iconWeight = 1.4;
} // namespace

TitlebarButton::TitlebarButton(Icon icon, const QString& name, Kind kind, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon)
{
    setCheckable(kind == Kind::Toggle);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setFixedSize(size, size);
    setToolTip(name);
    setAccessibleName(name);
    new FocusRing(this, 1, 5);
}

void TitlebarButton::setTint(const QColor& tint)
{
    // TitlebarControls::refresh() sets the tint after every model change, so an equal colour has
    // to end here without a repaint.
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

void TitlebarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF box(rect());
    QPainterPath path;
    switch (m_icon) {
    case Icon::Info:
        path = Icons::info(box, iconSize);
        break;
    case Icon::Repeat:
        path = Icons::repeat(box, iconSize);
        break;
    case Icon::KeepPosition:
        path = Icons::keepPosition(box, iconSize);
        break;
    }
    Icons::strokeIcon(painter, path, m_tint, iconWeight);
}
