/*
 * The ring learns of focus and geometry changes through an event filter on the target, and
 * follow() turns them into the overlay's own place and visibility. The filter records how focus
 * arrived before it calls follow(), since isShowing() reads that flag. A change of the area alone
 * sends no such event, so its owner must call follow().
 */
#include "focusring.h"

#include "palette.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>

FocusRing::FocusRing(QWidget* target, int margin, double radius, Area area)
    : QWidget(target->parentWidget()), m_target(target), m_area(std::move(area)), m_margin(margin),
      m_radius(radius)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    // As a sibling, the ring belongs to the target's parent and would otherwise outlive the
    // target.
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                          reason == Qt::ShortcutFocusReason;
        follow();
        break;
    }
    case QEvent::FocusOut:
        m_keyboardFocus = false;
        follow();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        follow();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::follow()
{
    if (!m_target)
        return;
    const QRect area = m_area ? m_area().translated(m_target->pos()) : m_target->geometry();
    // With margin 3, a 340 × 56 target at (20, 46) gets a 346 × 62 ring at (17, 43).
    setGeometry(area.adjusted(-m_margin, -m_margin, m_margin, m_margin));
    const bool show = isShowing() && m_target->isVisible();
    if (show) {
        raise();
        update();
    }
    setVisible(show);
}

void FocusRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Palette::focusRing(palette()), lineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so an inset of half its width keeps the outer half from
    // being clipped.
    const double half = lineWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_radius, m_radius);
}
