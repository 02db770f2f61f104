/*
 * Turns wheel steps into a glide of the vertical scroll bar. wheelEvent sets or extends the target
 * and starts the timer; each tick moves the bar part of the way and stops on arrival. stop clears
 * the target along with the timer, so the next wheel step begins from the bar's own value.
 */
#include "smoothscrollview.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
// Qt's angle delta of one classic wheel notch, in eighths of a degree.
constexpr double angleDeltaPerLine = 120;
} // namespace

SmoothScrollView::SmoothScrollView(QWidget* parent) : QTableView(parent)
{
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tickMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &SmoothScrollView::tick);
}

SmoothScrollView::~SmoothScrollView() = default;

void SmoothScrollView::wheelEvent(QWheelEvent* event)
{
    const QPoint pixels = event->pixelDelta();
    const bool precise = !pixels.isNull();
    const double delta = precise ? pixels.y() : event->angleDelta().y() / angleDeltaPerLine;
    if (event->phase() != Qt::NoScrollPhase || delta == 0 || !model()) {
        stop();
        QTableView::wheelEvent(event);
        return;
    }
    const double step = precise ? delta : delta * pointsPerLine;
    // A running glide extends from its target, not from where the bar stands: from 100, two quick
    // notches down aim at 136, then 172.
    const double base = m_targetY ? *m_targetY : verticalScrollBar()->value();
    m_targetY = clamp(base - step);
    start();
    event->accept();
}

double SmoothScrollView::clamp(double y) const
{
    if (!model())
        return y;
    const QScrollBar* bar = verticalScrollBar();
    const double lowest = bar->minimum();
    const double highest = std::max<double>(bar->maximum(), lowest);
    return std::clamp(y, lowest, highest);
}

void SmoothScrollView::start()
{
    if (m_timer.isActive())
        return;
    m_position = verticalScrollBar()->value();
    m_timer.start();
}

void SmoothScrollView::stop()
{
    m_timer.stop();
    m_targetY.reset();
}

void SmoothScrollView::tick()
{
    if (!m_targetY) {
        stop();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // Clamped again because the range can change during a glide.
    const double target = clamp(*m_targetY);
    // Anyone else who moved the list (a drag of the scroll bar, scrollTo) moved the glide too.
    if (std::lround(m_position) != bar->value())
        m_position = bar->value();
    const double current = m_position;
    const double next =
        std::abs(target - current) < 0.5 ? target : current + (target - current) * easing;
    // Keeps the fraction: two pixels from the target a tick moves 0.36, which whole pixels would
    // round away, and the glide would stall.
    m_position = next;
    bar->setValue(static_cast<int>(std::lround(next)));
    if (next == target)
        stop();
}
