#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>

// An invisible strip along one edge (or a square at one corner) of the frameless player
// window: it shows the resize cursor and hands a press to the window manager as a system
// resize of those edges. Where the platform cannot do that (no window manager, the offscreen
// platform) the grip resizes the window itself, following the pointer, through the window's
// constraint. released() ends every drag the grip ran itself; after one the window manager ran
// it may come late (with the next pointer event over the window) or not at all. GUI thread
// only.
class ResizeGrip : public QWidget {
    Q_OBJECT

public:
    // The window's answer to a proposed frame size: the size to use.
    using Constraint = std::function<QSize(QSize)>;

    ResizeGrip(Qt::Edges edges, QWidget* window);

    Qt::Edges edges() const { return m_edges; }
    void setConstraint(Constraint constraint) { m_constraint = std::move(constraint); }

Q_SIGNALS:
    // The left button was let go after a press on the grip.
    void released();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Edges m_edges;
    Constraint m_constraint;
    bool m_manual = false;
    QPoint m_pressGlobal;
    QRect m_pressGeometry;
};
