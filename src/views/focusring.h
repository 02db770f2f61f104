#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

// The visible sign of keyboard focus on a widget drawn by hand: a rounded outline in
// Palette::focusRing around the target (or the part of it that an area function gives), margin
// pixels outside (inside where the margin is negative). A sibling laid over the target that
// takes no mouse events; it follows the target's place, size and visibility, and the area when
// told with follow().
//
// It shows while the target has focus that the keyboard gave it (Tab, shift+Tab, a shortcut),
// not focus given by a click or by the window's activation, so a mouse user never sees it.
// GUI thread only; goes with the target.
class FocusRing : public QWidget {
    Q_OBJECT

public:
    static constexpr double lineWidth = 2;

    // The part of the target to go round, in the target's coordinates.
    using Area = std::function<QRect()>;

    FocusRing(QWidget* target, int margin, double radius, Area area = {});

    // Takes the target's place, size and area again.
    void follow();

    // True while the ring is meant to be seen.
    bool isShowing() const { return m_keyboardFocus && m_target && m_target->hasFocus(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_target;
    Area m_area;
    int m_margin;
    double m_radius;
    bool m_keyboardFocus = false;
};
