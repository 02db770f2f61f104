#include "emptystate.h"

#include "palette.h"

#include "playermodel.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {
constexpr double lineSpacing = 6;

QFont headlineFont(const QFont& base)
{
    QFont font(base);
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

QFont hintFont(const QFont& base)
{
    QFont font(base);
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    return font;
}
} // namespace

EmptyState::EmptyState(PlayerModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    connect(model, &PlayerModel::errorChanged, this, qOverload<>(&QWidget::update));
}

QString EmptyState::headline() const
{
    // The error text is the model's own and is shown as it is.
    if (m_model && !m_model->error().isEmpty())
        return m_model->error();
    return QStringLiteral("drop an audio file");
}

QString EmptyState::hint()
{
    return tr("or click to open");
}

void EmptyState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont first = headlineFont(font());
    const QFont second = hintFont(font());
    const QFontMetricsF firstMetrics(first);
    const QFontMetricsF secondMetrics(second);
    const double total = firstMetrics.height() + lineSpacing + secondMetrics.height();
    const double top = (height() - total) / 2;

    // Lines wider than the view are cut at its edges rather than wrapped.
    painter.setFont(first);
    painter.setPen(Palette::text(palette()));
    painter.drawText(QRectF(0, top, width(), firstMetrics.height()),
                     Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, headline());
    painter.setFont(second);
    painter.setPen(Palette::secondary(palette()));
    painter.drawText(
        QRectF(0, top + firstMetrics.height() + lineSpacing, width(), secondMetrics.height()),
        Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, hint());
}

void EmptyState::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange ||
        event->type() == QEvent::FontChange)
        update();
    QWidget::changeEvent(event);
}

void EmptyState::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_pressPosition = event->position().toPoint();
}

void EmptyState::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || m_pressPosition.y() >= m_dragBand)
        return;
    const QPoint moved = event->position().toPoint() - m_pressPosition;
    if (moved.manhattanLength() < QApplication::startDragDistance())
        return;
    // A drag in the title row moves the window, as it does over a loaded file.
    m_pressed = false;
    if (QWindow* handle = window()->windowHandle())
        handle->startSystemMove();
}

void EmptyState::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}
