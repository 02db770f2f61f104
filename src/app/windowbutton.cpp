/*
 * Paints a round title-row button from its kind, its hover and pressed state and the current
 * palette. The enter and leave handlers keep the hover flag and ask for a repaint; paintEvent()
 * then draws the disc, if due, and the icon over it.
 */
#include "windowbutton.h"

#include "focusring.h"
#include "icons.h"
#include "palette.h"

#include <QEnterEvent>
#include <QPainter>

namespace {
constexpr double glyphSize = 8;
constexpr double iconWeight = 1.3;

// Three dots in a row, drawn as zero-length strokes with round caps.
QPainterPath menuIcon(const QRectF& box, double size)
{
    QPainterPath path;
    const QPointF c = box.center();
    // With size 8 the dots stand 8 / 2.5 = 3.2 apart, centred on the box. The extra 0.01 gives
    // each stroke a segment for its caps to close.
    for (int i = -1; i <= 1; ++i) {
        path.moveTo(c.x() + i * size / 2.5, c.y());
        path.lineTo(c.x() + i * size / 2.5 + 0.01, c.y());
    }
    return path;
}
} // namespace

WindowButton::WindowButton(Kind kind, QWidget* parent) : QAbstractButton(parent), m_kind(kind)
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    resize(size, size);
    switch (kind) {
    case Kind::Close:
        setToolTip(tr("close"));
        setAccessibleName(tr("close"));
        break;
    case Kind::Minimise:
        setToolTip(tr("minimize"));
        setAccessibleName(tr("minimize"));
        break;
    case Kind::Menu:
        setToolTip(tr("menu"));
        setAccessibleName(tr("menu"));
        break;
    }
    new FocusRing(this, 1, size / 2.0 + 1);
}

void WindowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel is left free on each side, so the disc's smoothed edge is not cut off at the
    // widget's border.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A button pressed from the keyboard is down without being hovered: it gets the stronger disc,
    // while its icon keeps the secondary tone.
    if (m_hovering || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::withOpacity(Palette::label(palette()), isDown() ? 0.18 : 0.1));
        painter.drawEllipse(box);
    }
    const QColor tone = m_hovering ? Palette::text(palette()) : Palette::secondary(palette());
    switch (m_kind) {
    case Kind::Close:
        Icons::strokeIcon(painter, Icons::close(box, glyphSize), tone, iconWeight);
        break;
    case Kind::Minimise:
        Icons::strokeIcon(painter, Icons::minimise(box, glyphSize), tone, iconWeight);
        break;
    case Kind::Menu:
        Icons::strokeIcon(painter, menuIcon(box, glyphSize), tone, 2.2);
        break;
    }
}

void WindowButton::changeEvent(QEvent* event)
{
    // Colours are looked up at each painting, so a repaint is enough to take over a new palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        update();
    QAbstractButton::changeEvent(event);
}

void WindowButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}
