#pragma once

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QScrollBar;

// A thin scroll bar laid over the right edge of a list, in place of the classic one with
// arrows: a rounded handle, 6 pixels wide, that shows while the list scrolls (and while the
// pointer is over it or drags it) and goes a second after. It mirrors a scroll bar of the list
// (kept hidden) both ways: dragging the handle moves the list, a press beside it pages. Takes no
// focus. GUI thread only.
class ThinScrollBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int thickness = 6;
    static constexpr int hideAfterMs = 1000;

    ThinScrollBar(QScrollBar* source, QWidget* parent);

    void setColour(const QColor& colour);
    // The handle in this widget's coordinates; empty when everything is in view.
    QRect handleRect() const;
    bool isShowing() const { return m_showing; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void reveal();
    void conceal();

    QPointer<QScrollBar> m_source;
    QColor m_colour;
    QTimer m_hideTimer;
    bool m_showing = false;
    bool m_hovered = false;
    // While dragging: where the press fell inside the handle.
    std::optional<int> m_grab;
};
