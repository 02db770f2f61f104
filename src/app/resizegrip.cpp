/*
 * Turns a drag on a strip at the window's edge into a resize. On a press the window system is
 * asked to do it; if it declines, the grip computes the geometry itself from the pointer's path
 * since the press.
 */
#include "resizegrip.h"

#include <QMouseEvent>
#include <QWindow>

namespace {
// The diagonal falls for top left (both true) and bottom right (both false); for the other two
// corners exactly one is true.
Qt::CursorShape cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        const bool falling = (edges & Qt::LeftEdge) == bool(edges & Qt::TopEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}
} // namespace

ResizeGrip::ResizeGrip(Qt::Edges edges, QWidget* window) : QWidget(window), m_edges(edges)
{
    setCursor(cursorFor(edges));
    setFocusPolicy(Qt::NoFocus);
}

void ResizeGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    m_manual = !(handle && handle->startSystemResize(m_edges));
    m_pressGlobal = event->globalPosition().toPoint();
    m_pressGeometry = top->geometry();
}

void ResizeGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_manual || !(event->buttons() & Qt::LeftButton))
        return;
    // Measured in global coordinates from the press, because the grip moves along with the window.
    const QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
    QRect frame = m_pressGeometry;
    int width = frame.width();
    int height = frame.height();
    if (m_edges & Qt::LeftEdge)
        width -= delta.x();
    if (m_edges & Qt::RightEdge)
        width += delta.x();
    if (m_edges & Qt::TopEdge)
        height -= delta.y();
    if (m_edges & Qt::BottomEdge)
        height += delta.y();
    QSize size(width, height);
    if (m_constraint)
        size = m_constraint(size);
    // The window's limits are applied last and override the constraint. Dragging the left edge of
    // a frame at x 100, 400 wide, to a width of 380 gives 499 + 1 - 380 = 120 as the new left, so
    // the right edge stays put.
    size = size.expandedTo(window()->minimumSize()).boundedTo(window()->maximumSize());
    // The edges that are not dragged stay where they were.
    if (m_edges & Qt::LeftEdge)
        frame.setLeft(frame.right() + 1 - size.width());
    else
        frame.setWidth(size.width());
    if (m_edges & Qt::TopEdge)
        frame.setTop(frame.bottom() + 1 - size.height());
    else
        frame.setHeight(size.height());
    window()->setGeometry(frame);
}

void ResizeGrip::mouseReleaseEvent(QMouseEvent* event)
{
    m_manual = false;
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT released();
}
