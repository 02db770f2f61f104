#pragma once

#include <QAbstractButton>
#include <QColor>

// One of the small icon buttons of the title-bar controls: an 11-pixel line icon (info,
// repeat or keep position) in an 18 × 18 borderless box, drawn in the tint its owner gives.
// A toggle (repeat, keep position) is checkable, and its checked state, like the tint, is the
// owner's to set: a click leaves both as they are, so the button follows the model, not its
// clicks. Screen readers read a toggle as a check box, checked or not. Takes keyboard focus from
// Tab only, with a focus ring; the keys it then gets are still the player's (space plays). Its
// name (tool tip and accessible name) is given at creation. GUI thread only.
class TitlebarButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Icon { Info, Repeat, KeepPosition };

    static constexpr int size = 18;
    static constexpr double iconSize = 11;

    enum class Kind { Push, Toggle };

    TitlebarButton(Icon icon, const QString& name, Kind kind, QWidget* parent = nullptr);

    Icon icon() const { return m_icon; }
    QColor tint() const { return m_tint; }
    // Repaints only when the colour changes.
    void setTint(const QColor& tint);

    QSize sizeHint() const override { return {size, size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The owner sets the checked state from the model.
    void nextCheckState() override {}

private:
    Icon m_icon;
    QColor m_tint;
};
