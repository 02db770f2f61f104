#pragma once

#include <QAbstractButton>
#include <QColor>

// One of the small icon buttons of the title-bar controls: an 11-pixel line icon (info,
// repeat or keep position) in an 18 × 18 borderless box, drawn in the tint its owner gives.
// The tint says the state; the button keeps none of its own. Never takes keyboard focus. Its
// name (tool tip and accessible name) is given at creation. GUI thread only.
class TitlebarButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Icon { Info, Repeat, KeepPosition };

    static constexpr int size = 18;
    static constexpr double iconSize = 11;

    TitlebarButton(Icon icon, const QString& name, QWidget* parent = nullptr);

    Icon icon() const { return m_icon; }
    QColor tint() const { return m_tint; }
    // Repaints only when the colour changes.
    void setTint(const QColor& tint);

    QSize sizeHint() const override { return {size, size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon m_icon;
    QColor m_tint;
};
