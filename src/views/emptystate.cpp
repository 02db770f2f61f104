/*
 * Draws the two centred lines of a player without a file and turns the mouse into either a click
 * or a move of the window. The model's error, while there is one, takes the place of the
 * invitation. Painting, textBlock() and shownHeadline() all work from headlineRect(), so what is
 * drawn and what is reported agree. A left press sets m_pressed, and a drag from the title row or
 * the release clears it, so one press never both moves the window and clicks.
 */
#include "emptystate.h"

#include "palette.h"

#include "playermodel.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

namespace {
constexpr double lineSpacing = 6;
// The first line keeps clear of the window's edges by as much as the waveform does.
constexpr double sideMargin = 20;
const QChar openingQuote(0x201C);
const QChar closingQuote(0x201D);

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
    setFocusPolicy(Qt::TabFocus);
    connect(model, &PlayerModel::errorChanged, this, [this] {
        update();
        // The error is read out where it shows.
        if (QAccessible::isActive()) {
            // The headline is this widget's accessible name, so a new error is a change of name to
            // a reader.
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    });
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

QString EmptyState::fittedHeadline(const QString& text, const QFont& font, double width)
{
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // Cutting the middle of the quoted name keeps what the line says ("can't play “" … "”")
    // and both ends of the name, where takes and versions usually differ.
    const qsizetype open = text.indexOf(openingQuote);
    // The first opening and the last closing quote: quotes inside the name itself stay part of it.
    const qsizetype close = text.lastIndexOf(closingQuote);
    // Without a quoted name there is no middle to give up, and the end of the line is cut.
    if (open < 0 || close <= open)
        return metrics.elidedText(text, Qt::ElideRight, width);
    const QString before = text.left(open + 1);
    const QString after = text.mid(close);
    const QString name = text.mid(open + 1, close - open - 1);
    // What the fixed words leave for the name: with a width of 300 and 120 taken by them, 180. It
    // turns negative when they alone are too wide, hence the 0 below.
    const double room = width - metrics.horizontalAdvance(before + after);
    return before + metrics.elidedText(name, Qt::ElideMiddle, std::max(room, 0.0)) + after;
}

QString EmptyState::shownHeadline() const
{
    return fittedHeadline(headline(), headlineFont(font()), headlineRect().width());
}

QRect EmptyState::textBlock() const
{
    const QRectF first = headlineRect();
    const QFontMetricsF hintMetrics(hintFont(font()));
    const double wide =
        std::max(QFontMetricsF(headlineFont(font())).horizontalAdvance(shownHeadline()),
                 hintMetrics.horizontalAdvance(hint()));
    const QRectF block(width() / 2.0 - wide / 2, first.top(), wide,
                       first.height() + lineSpacing + hintMetrics.height());
    // Rounds outwards to whole pixels, so the block covers the text entirely.
    return block.toAlignedRect();
}

QRectF EmptyState::headlineRect() const
{
    const double height = QFontMetricsF(headlineFont(font())).height();
    // Both lines and the gap are centred as one: heights of 16 and 14 with the gap of 6 make 36,
    // which in a view 136 high starts at 50.
    const double total = height + lineSpacing + QFontMetricsF(hintFont(font())).height();
    return QRectF(sideMargin, (this->height() - total) / 2, std::max(width() - 2 * sideMargin, 0.0),
                  height);
}

void EmptyState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont second = hintFont(font());
    const QRectF first = headlineRect();

    painter.setFont(headlineFont(font()));
    painter.setPen(Palette::text(palette()));
    painter.drawText(first, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                     shownHeadline());
    // The hint is short: it may use the whole width.
    painter.setFont(second);
    painter.setPen(Palette::secondary(palette()));
    painter.drawText(
        QRectF(0, first.bottom() + lineSpacing, width(), QFontMetricsF(second).height()),
        Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, hint());
}

void EmptyState::changeEvent(QEvent* event)
{
    // Fonts, colours and the fitted headline are worked out at each paint, so a repaint is enough.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange ||
        event->type() == QEvent::FontChange)
        update();
    QWidget::changeEvent(event);
}

void EmptyState::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // Other buttons are passed on to the parent widget.
        event->ignore();
        return;
    }
    m_pressed = true;
    m_pressPosition = event->position().toPoint();
}

void EmptyState::mouseMoveEvent(QMouseEvent* event)
{
    // Where the press began decides, not where the pointer is now: a press below the band stays a
    // click however far it moves.
    if (!m_pressed || m_pressPosition.y() >= m_dragBand)
        return;
    const QPoint moved = event->position().toPoint() - m_pressPosition;
    // A small tremble of the hand is still a click.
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
    // Letting go outside the view calls the click off.
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}
