/*
 * Draws one line of text and loops it leftwards when it is wider than the widget. The position is
 * never accumulated: offset() derives it from the clock and m_start, so a late wake-up causes no
 * drift. refresh() compares it with the last painted frame, requests a repaint if needed and arms
 * one of two single-shot timers, which call refresh() again. paintEvent() records what it drew for
 * that comparison. Changes to text, font, width, motion or clock must end in refresh(), or the
 * pending wake-up follows the old values.
 */
#include "marqueetitle.h"

#include "palette.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// The timer starts on the first call, so readings count from there.
double monotonicSeconds()
{
    static const QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return static_cast<double>(origin.nsecsElapsed()) / 1e9;
}

} // namespace

MarqueeTitle::MarqueeTitle(QWidget* parent) : QWidget(parent), m_clock(monotonicSeconds)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_start = m_clock();
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setSingleShot(true);
    m_restTimer.setSingleShot(true);
    // Qt's coarse timers may be 5% off, which would be 125 ms on a rest of 2.5 s.
    m_restTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &MarqueeTitle::refresh);
    connect(&m_restTimer, &QTimer::timeout, this, &MarqueeTitle::refresh);
}

void MarqueeTitle::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_start = m_clock();
    measure();
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    refresh();
}

// Leaves m_start alone, so a running loop is re-read with the new numbers and the text may jump.
void MarqueeTitle::setMotion(double gap, double speed, double pause, double fade)
{
    m_gap = gap;
    m_speed = speed;
    m_pause = pause;
    m_fade = fade;
    update();
    refresh();
}

void MarqueeTitle::setClock(Clock clock)
{
    // Calling an empty std::function throws, so an empty clock selects the default one.
    m_clock = clock ? std::move(clock) : Clock(monotonicSeconds);
    m_start = m_clock();
    update();
    refresh();
}

bool MarqueeTitle::isScrolling() const
{
    return m_textWidth > width();
}

double MarqueeTitle::offset(double at) const
{
    // A text 232 wide with gap 48 and speed 28 cycles in 2.5 + 280 / 28 = 12.5 s. At t = 4.5 the
    // shift is −56; near the end it approaches −280, where the second copy stands at 0, so the
    // jump back is not seen.
    const double cycle = m_pause + (m_textWidth + m_gap) / m_speed;
    // A speed of 0 makes the cycle infinite or NaN; the text then stays at rest.
    if (!std::isfinite(cycle) || cycle <= 0)
        return 0;
    const double x = at - m_start;
    // fmod is the remainder of truncated division and keeps the sign of x.
    const double t = std::fmod(x, cycle);
    if (t < m_pause)
        return 0;
    return -m_speed * (t - m_pause);
}

QRect MarqueeTitle::textBand() const
{
    // Only the rows the text covers: the row's lower part overlaps the waveform, which then
    // need not be repainted with every step of the text.
    const int textHeight = static_cast<int>(std::ceil(QFontMetricsF(labelFont()).height()));
    const int top = std::max(0, (height() - textHeight) / 2 - 1);
    return QRect(0, top, width(), std::min(height(), textHeight + 2));
}

double MarqueeTitle::snapped(double shift) const
{
    const double ratio = devicePixelRatioF();
    // At scale 2 a shift of −10.3 is −20.6 device pixels, rounds to −21 and is drawn at −10.5.
    return std::round(shift * ratio) / ratio;
}

QFont MarqueeTitle::labelFont() const
{
    QFont result(font());
    result.setPixelSize(13);
    result.setWeight(QFont::Bold);
    return result;
}

void MarqueeTitle::measure()
{
    m_textWidth = QFontMetricsF(labelFont()).horizontalAdvance(m_text);
    // Dropping the pixmap makes labelPixmap() render the new text or font at its next use.
    m_labelPixmap = QPixmap();
}

const QPixmap& MarqueeTitle::labelPixmap()
{
    if (!m_labelPixmap.isNull() && m_labelPixmap.devicePixelRatioF() != devicePixelRatioF())
        m_labelPixmap = QPixmap(); // moved to a screen of another scale
    if (m_labelPixmap.isNull() && !m_text.isEmpty()) {
        const QFontMetricsF metrics(labelFont());
        const double ratio = devicePixelRatioF();
        // The size is in device pixels; once the ratio is set, painting uses logical coordinates.
        const QSize size(static_cast<int>(std::ceil(m_textWidth * ratio)) + 2,
                         static_cast<int>(std::ceil(metrics.height() * ratio)));
        QPixmap pixmap(size);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(labelFont());
        painter.setPen(Palette::text(palette()));
        painter.drawText(QPointF(0, metrics.ascent()), m_text);
        m_labelPixmap = pixmap;
    }
    return m_labelPixmap;
}

QSize MarqueeTitle::sizeHint() const
{
    // Rounded up so that a view of exactly this width does not scroll.
    return {static_cast<int>(std::ceil(m_textWidth)),
            static_cast<int>(std::ceil(QFontMetricsF(labelFont()).height()))};
}

QSize MarqueeTitle::minimumSizeHint() const
{
    // Lets a layout make the view narrower than its text, which is when it scrolls.
    return {0, 0};
}

void MarqueeTitle::refresh()
{
    if (!isVisible() || !isScrolling()) {
        m_frameTimer.stop();
        m_restTimer.stop();
        if (m_paintedShift != 0 || m_paintedMoving)
            update(textBand());
        return;
    }
    const double now = m_clock();
    // Moving is compared as well as the shift: at scale 1 a shift of −0.3 still snaps to 0, but
    // the left edge must already fade.
    const double exact = offset(now);
    // The text moves in whole device pixels: frames between two steps repaint nothing.
    if (snapped(exact) != m_paintedShift || (exact < 0) != m_paintedMoving)
        update(textBand());
    if (exact < 0) {
        m_restTimer.stop();
        // Wake when the drawn shift reaches its next whole device pixel, or at the end of the
        // cycle, but not more often than the display refreshes.
        const double ratio = devicePixelRatioF();
        const double cycle = m_pause + (m_textWidth + m_gap) / m_speed;
        const double t = std::fmod(now - m_start, cycle);
        const double pixels = std::round(-exact * ratio);
        // The rounded shift changes half a pixel past the present one. At scale 1 and speed 28, a
        // shift of −9.6 is drawn as −10 and changes at −10.5, so the wait is 0.9 / 28 s, rounded
        // up to 33 ms.
        const double nextStep = m_pause + (pixels + 0.5) / ratio / m_speed;
        const double wait = std::min(nextStep, cycle) - t;
        int frame = 16;
        // 60 Hz gives 17 ms and 24 Hz is held to 33; without a usable rate 16 stays.
        if (QScreen* display = screen(); display && display->refreshRate() > 1)
            frame = std::clamp(static_cast<int>(std::lround(1000 / display->refreshRate())), 4, 33);
        m_frameTimer.start(std::max(frame, static_cast<int>(std::ceil(wait * 1000))));
        return;
    }
    // At rest nothing moves: sleep until the rest ends.
    m_frameTimer.stop();
    const double cycle = m_pause + (m_textWidth + m_gap) / m_speed;
    const double x = now - m_start;
    // Before the start (a clock set back) the text rests until start + pause.
    const double t = x < 0 ? x : std::fmod(x, cycle);
    const double wait = t < m_pause ? m_pause - t : 0;
    // At least 1 ms, because the wait is 0 when t equals the pause exactly, and a zero timer would
    // fire at once.
    m_restTimer.start(std::max(1, static_cast<int>(std::ceil(wait * 1000))));
}

// Composes in a separate layer because the mask scales the alpha of everything already there;
// applied to the widget directly it would also erase what lies behind the text.
void MarqueeTitle::paintScrolling(QPainter& painter, double shift, bool moving)
{
    const double ratio = devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)),
                       static_cast<int>(std::ceil(height() * ratio)));
    if (m_layer.size() != pixels) {
        m_layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_layer.setDevicePixelRatio(ratio);
    }
    m_layer.fill(Qt::transparent);

    const QPixmap& label = labelPixmap();
    const double labelHeight = label.height() / label.devicePixelRatioF();
    const double y = (height() - labelHeight) / 2;
    QPainter layer(&m_layer);
    layer.drawPixmap(QPointF(shift, y), label);
    layer.drawPixmap(QPointF(shift + m_textWidth + m_gap, y), label);

    // The fades: clear at the outer edges, opaque inside; the left one only while moving.
    const double w = width();
    const double leftFade = moving ? std::min(m_fade, w) : 0;
    const double rightFade = std::min(m_fade, w);
    QLinearGradient mask(0, 0, w, 0);
    mask.setColorAt(0, leftFade > 0 ? QColor(0, 0, 0, 0) : QColor(0, 0, 0, 255));
    if (leftFade > 0)
        mask.setColorAt(leftFade / w, QColor(0, 0, 0, 255));
    // In a view 200 wide with fade 16, the mask is opaque from 0.08 to 0.92 while moving, and from
    // 0 to 0.92 at rest.
    mask.setColorAt(std::max(0.0, (w - rightFade) / w), QColor(0, 0, 0, 255));
    mask.setColorAt(1, QColor(0, 0, 0, 0));
    layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    layer.fillRect(QRectF(0, 0, w, height()), mask);
    layer.end();

    painter.drawImage(QPointF(0, 0), m_layer);
}

void MarqueeTitle::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    if (!isScrolling()) {
        const QPixmap& label = labelPixmap();
        const double labelHeight = label.height() / label.devicePixelRatioF();
        painter.drawPixmap(QPointF(0, (height() - labelHeight) / 2), label);
        m_paintedShift = 0;
        m_paintedMoving = false;
        return;
    }
    // Reads the clock anew, so the shift recorded below is the one drawn, not the one refresh()
    // saw.
    const double exact = offset(m_clock());
    paintScrolling(painter, snapped(exact), exact < 0);
    m_paintedShift = snapped(exact);
    m_paintedMoving = exact < 0;
}

void MarqueeTitle::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can switch between fitting and scrolling.
    refresh();
}

void MarqueeTitle::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
        measure();
        updateGeometry();
        update();
        refresh();
        break;
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        // The text colour is baked into the pixmap; the width is unaffected, so nothing is
        // measured again.
        m_labelPixmap = QPixmap();
        update();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void MarqueeTitle::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Rearms the timers that hiding stopped. The clock ran on meanwhile, so the text reappears
    // where the loop has got to.
    refresh();
}

void MarqueeTitle::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_frameTimer.stop();
    m_restTimer.stop();
}
