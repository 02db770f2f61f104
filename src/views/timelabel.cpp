/*
 * Measures and paints a line of time text in which digits share one cell width. Changes to the
 * times, the mark or the font go through measure(), which stores the digit cell and the total
 * width and resizes the widget. Painting reuses that stored cell, so the runs it draws add up to
 * the measured width. Changes to the times or the spoken details also notify accessibility
 * clients.
 */
#include "timelabel.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {
constexpr int fontPixels = 12;
constexpr int labelHeight = 16;
} // namespace

TimeLabel::TimeLabel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    measure();
}

QFont TimeLabel::labelFont() const
{
    QFont labelFont = font();
    // Family and other traits come from the widget's font; only size and weight are fixed here.
    labelFont.setPixelSize(fontPixels);
    labelFont.setWeight(QFont::Medium);
    return labelFont;
}

double TimeLabel::runWidth(const QString& text) const
{
    const QFontMetricsF metrics(labelFont());
    double width = 0;
    for (const QChar c : text)
        width += c.isDigit() ? m_digitWidth : metrics.horizontalAdvance(c);
    return width;
}

void TimeLabel::measure()
{
    const QFontMetricsF metrics(labelFont());
    // Starts from zero so that a narrower font can shrink the cell.
    m_digitWidth = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        m_digitWidth = std::max(m_digitWidth, metrics.horizontalAdvance(QLatin1Char(digit)));
    // runWidth() reads m_digitWidth, so the digits must be measured first.
    m_textWidth = static_cast<int>(std::ceil(runWidth(markRun() + text())));
    const QSize size(m_textWidth, labelHeight);
    if (this->size() != size)
        resize(size);
}

bool TimeLabel::setTimes(const QString& elapsed, const QString& total)
{
    if (elapsed == m_elapsed && total == m_total)
        return false;
    m_elapsed = elapsed;
    m_total = total;
    // Taken before measure() overwrites it, for the comparison at the end.
    const int before = m_textWidth;
    measure();
    update();
    announceName();
    return m_textWidth != before;
}

QString TimeLabel::spokenText() const
{
    return m_details.isEmpty() ? text() : text() + QStringLiteral(", ") + m_details;
}

void TimeLabel::setSpokenDetails(const QString& details)
{
    if (details == m_details)
        return;
    m_details = details;
    announceName();
}

void TimeLabel::announceName()
{
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString TimeLabel::markRun() const
{
    return m_mark.isEmpty() ? QString() : m_mark + QLatin1Char(' ');
}

// No announcement here, because the mark is not part of the spoken text.
bool TimeLabel::setMark(const QString& mark)
{
    if (mark == m_mark)
        return false;
    m_mark = mark;
    const int before = m_textWidth;
    measure();
    update();
    return m_textWidth != before;
}

void TimeLabel::setColours(const QColor& strong, const QColor& weak)
{
    if (strong == m_strong && weak == m_weak)
        return;
    m_strong = strong;
    m_weak = weak;
    // Colours do not affect the width, so a repaint is enough.
    update();
}

QSize TimeLabel::sizeHint() const
{
    return {m_textWidth, labelHeight};
}

double TimeLabel::drawRun(QPainter& painter, double x, double baseline, const QString& text) const
{
    const QFontMetricsF metrics(painter.font());
    for (const QChar c : text) {
        const double advance = metrics.horizontalAdvance(c);
        const double cell = c.isDigit() ? m_digitWidth : advance;
        // In a cell 7 wide, a digit 5 wide starts 1 further right, and x still moves on by 7.
        painter.drawText(QPointF(x + (cell - advance) / 2, baseline), QString(c));
        x += cell;
    }
    return x;
}

void TimeLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Set before any drawRun(), which takes its metrics from the painter's font.
    painter.setFont(labelFont());
    const QFontMetricsF metrics(painter.font());
    // Centres the line: with height 16, font height 14 and ascent 11, the baseline is at 12.
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.setPen(m_weak);
    double x = drawRun(painter, 0, baseline, markRun());
    painter.setPen(m_strong);
    x = drawRun(painter, x, baseline, m_elapsed);
    painter.setPen(m_weak);
    x = drawRun(painter, x, baseline, separator());
    drawRun(painter, x, baseline, m_total);
}

void TimeLabel::changeEvent(QEvent* event)
{
    // A new font changes both the digit cell and the width.
    if (event->type() == QEvent::FontChange)
        measure();
    QWidget::changeEvent(event);
}
