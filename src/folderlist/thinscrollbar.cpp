/*
 * Paints a handle that mirrors a QScrollBar and turns mouse input back into that bar's value. No
 * position is kept here: handleRect works it out from the source each time, for painting and hit
 * testing alike. A drag or page press changes the source, whose valueChanged signal leads back to
 * reveal and a repaint. Hovering and dragging both hold off the hiding.
 */
#include "thinscrollbar.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {
constexpr int minimumHandle = 24;
} // namespace

ThinScrollBar::ThinScrollBar(QScrollBar* source, QWidget* parent)
    : QWidget(parent), m_source(source)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(hideAfterMs);
    connect(&m_hideTimer, &QTimer::timeout, this, &ThinScrollBar::conceal);
    connect(source, &QScrollBar::valueChanged, this, &ThinScrollBar::reveal);
    // A new range changes the handle's size and place but does not by itself make it show.
    connect(source, &QScrollBar::rangeChanged, this, qOverload<>(&QWidget::update));
}

void ThinScrollBar::setColour(const QColor& colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

QRect ThinScrollBar::handleRect() const
{
    if (!m_source || m_source->maximum() <= m_source->minimum())
        return {};
    const double range = m_source->maximum() - m_source->minimum();
    const double page = m_source->pageStep();
    const int track = height();
    // With a track of 400, a page of 400 and a range of 1600 the handle is 400 * 400 / 2000 = 80
    // long. The upper bound is raised to minimumHandle because std::clamp needs its bounds in
    // order, also on a very short track.
    const int length = std::clamp(static_cast<int>(track * page / (range + page)), minimumHandle,
                                  std::max(minimumHandle, track));
    const int top =
        static_cast<int>((track - length) * (m_source->value() - m_source->minimum()) / range);
    return QRect((width() - thickness) / 2, top, thickness, length);
}

void ThinScrollBar::reveal()
{
    m_showing = true;
    update();
    if (!m_hovered && !m_grab)
        m_hideTimer.start();
}

void ThinScrollBar::conceal()
{
    // Checked again here because leaveEvent starts the timer even during a drag that has left the
    // widget.
    if (m_hovered || m_grab)
        return;
    m_showing = false;
    update();
}

void ThinScrollBar::paintEvent(QPaintEvent*)
{
    const QRect handle = handleRect();
    if (!m_showing || handle.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawRoundedRect(QRectF(handle), thickness / 2.0, thickness / 2.0);
}

void ThinScrollBar::mousePressEvent(QMouseEvent* event)
{
    const QRect handle = handleRect();
    if (event->button() != Qt::LeftButton || !m_source || handle.isEmpty())
        return QWidget::mousePressEvent(event);
    const int y = event->position().toPoint().y();
    if (y >= handle.top() && y <= handle.bottom()) {
        // Zero is a valid grab, at the handle's top edge, so the code tests whether m_grab is set,
        // not its value.
        m_grab = y - handle.top();
    } else {
        m_source->triggerAction(y < handle.top() ? QAbstractSlider::SliderPageStepSub
                                                 : QAbstractSlider::SliderPageStepAdd);
    }
    reveal();
}

void ThinScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_grab || !m_source)
        return QWidget::mouseMoveEvent(event);
    const QRect handle = handleRect();
    const int travel = height() - handle.height();
    if (travel <= 0)
        return;
    // The inverse of handleRect: with a travel of 320, a grab of 10 and the pointer at 170, the
    // fraction is 0.5, which is 800 in a range of 1600. Clamping holds the list at its end when
    // the pointer goes beyond the track.
    const double fraction = std::clamp((event->position().y() - *m_grab) / travel, 0.0, 1.0);
    m_source->setValue(
        m_source->minimum() +
        static_cast<int>(std::lround(fraction * (m_source->maximum() - m_source->minimum()))));
}

void ThinScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before reveal, which starts the hide timer only when nothing is grabbed.
    m_grab.reset();
    reveal();
    QWidget::mouseReleaseEvent(event);
}

void ThinScrollBar::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    m_hideTimer.stop();
    m_showing = true;
    update();
    QWidget::enterEvent(event);
}

void ThinScrollBar::leaveEvent(QEvent* event)
{
    m_hovered = false;
    if (m_showing)
        m_hideTimer.start();
    QWidget::leaveEvent(event);
}
