#pragma once

#include <QTableView>
#include <QTimer>

#include <optional>

// A table view whose vertical wheel scrolling glides. Each step of a classic wheel (an angle
// delta of 120, one line) moves a target 36 pixels; a precise pixel delta without a gesture
// phase moves it by that delta. A timer then covers 0.18 of the remaining distance about 120
// times a second and jumps the last half pixel, so consecutive steps add up into one motion.
// Trackpad gestures (Qt::ScrollBegin/Update/End), momentum (Qt::ScrollMomentum), events
// without a vertical delta and views without a model go to Qt's own scrolling and end a glide.
// Targets are kept within the scroll bar's range. Positions are the vertical scroll bar's
// value in pixels (per-pixel scrolling), 0 at the top.
//
// GUI thread only.
class SmoothScrollView : public QTableView {
    Q_OBJECT

public:
    // Pixels of one line step of a wheel without precise deltas.
    static constexpr double pointsPerLine = 36;
    // Fraction of the remaining distance covered per tick.
    static constexpr double easing = 0.18;
    // The tick: about 1/120 second.
    static constexpr int tickMilliseconds = 8;

    explicit SmoothScrollView(QWidget* parent = nullptr);
    ~SmoothScrollView() override;

    // The position being glided to; absent while idle.
    std::optional<double> targetY() const { return m_targetY; }
    bool isGliding() const { return m_timer.isActive(); }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    double clamp(double y) const;
    void start();
    void stop();
    void tick();

    std::optional<double> m_targetY;
    // Where the glide stands, finer than the scroll bar's whole pixels; valid while the
    // scroll bar shows it rounded.
    double m_position = 0;
    QTimer m_timer;
};
