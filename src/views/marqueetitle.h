#pragma once

#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>

// One line of bold 13-pixel text. When it fits it stands still at the left, vertically
// centred. When it is wider than the view it loops: at rest for `pause` seconds, then
// gliding left at `speed` pixels per second until a copy following at `gap` takes the place
// of the first, with the right edge faded over `fade` pixels and the left edge too while it
// moves. A new text starts its loop again from the rest.
//
// It animates only while the text moves, and repaints only when the drawn shift reaches another
// whole device pixel: during the rest and while the text fits, no timer runs. Takes no mouse
// events. GUI thread only.
class MarqueeTitle : public QWidget {
    Q_OBJECT

public:
    // Seconds on a monotonic scale with any origin.
    using Clock = std::function<double()>;

    explicit MarqueeTitle(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    // A different text restarts the loop; the same text changes nothing.
    void setText(const QString& text);

    // The natural width of the whole text on one line.
    double textWidth() const { return m_textWidth; }
    double gap() const { return m_gap; }
    double speed() const { return m_speed; }
    double pause() const { return m_pause; }
    double fade() const { return m_fade; }
    void setMotion(double gap, double speed, double pause, double fade);

    // Replaces the clock (tests drive time by hand); restarts the loop at the new clock's now.
    void setClock(Clock clock);
    // The clock reading at which the current loop started.
    double start() const { return m_start; }

    // True while the text is wider than the view (whether resting or moving).
    bool isScrolling() const;
    // The text's horizontal shift at clock reading `at`, 0 or negative: 0 for `pause`
    // seconds of each cycle of pause + (textWidth + gap) / speed, then −speed × (t − pause).
    double offset(double at) const;
    // True while the text moves and a wake-up for its next frame is pending.
    bool isAnimating() const { return m_frameTimer.isActive(); }
    // True while a single wake-up for the end of the rest is pending.
    bool isWaitingForRestEnd() const { return m_restTimer.isActive(); }
    // Reads the clock, repaints where the shift changed and picks the next wake-up: a frame
    // timer while the text moves, one single-shot timer for the end of a rest, nothing while
    // it fits or is hidden. The timers call it; tests with their own clock may too.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QFont labelFont() const;
    QRect textBand() const;
    // The shift rounded to whole device pixels, as it is drawn.
    double snapped(double shift) const;
    void measure();
    const QPixmap& labelPixmap();
    void paintScrolling(QPainter& painter, double shift, bool moving);

    QString m_text;
    double m_textWidth = 0;
    double m_gap = 48;
    double m_speed = 28;
    double m_pause = 2.5;
    double m_fade = 16;
    Clock m_clock;
    double m_start = 0;
    // While the text moves: wakes when the drawn shift reaches the next whole pixel.
    QTimer m_frameTimer;
    // Wakes the view at the end of a rest.
    QTimer m_restTimer;
    // The text rendered once per text, palette and scale.
    QPixmap m_labelPixmap;
    // Reused per frame: the two copies, masked by the edge fades.
    QImage m_layer;
    // The shift of the last painted frame, and whether it was moving (left edge faded).
    double m_paintedShift = 0;
    bool m_paintedMoving = false;
};
