#pragma once

#include <QAbstractButton>

// One of the round, borderless buttons at the left of the title row: close, minimise, or the
// menu. A line icon in the secondary tone, on a faint disc while hovered or pressed. Takes
// keyboard focus from Tab only, with a focus ring; the keys it then gets are still the player's
// (the window's shortcuts do what the buttons do). GUI thread only.
class WindowButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { Close, Minimise, Menu };

    // Side of the square hit box, in device-independent pixels.
    static constexpr int size = 20;

    WindowButton(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override { return {size, size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind m_kind;
    bool m_hovering = false;
};
