#include "waveformview.h"

#include "palette.h"

#include "formatfrequency.h"
#include "formattime.h"
#include "playermodel.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr double barRadius = 1;
constexpr double bubblePaddingX = 5;
constexpr double bubblePaddingY = 2;
constexpr double bubbleRadius = 4;
constexpr double bubbleOffset = 4;
constexpr int columnStep = 256;
// Beside the playhead, on either side, so that it shows over any colour.
constexpr double playheadHalo = 1;
constexpr double outsideRegionOpacity = 0.55;
constexpr double labelMargin = 4;

// Converts between the painter's coordinates and device pixels. Edges put on whole device
// pixels stay crisp at fractional scale factors: at 1.5 the bar pitch of 3 is 4.5 pixels, and
// unsnapped every second bar would start half-way into a pixel and come out soft; snapped one by
// one, the gaps would alternate 1 and 2 pixels.
class PixelGrid {
public:
    explicit PixelGrid(const QTransform& toDevice) : m_toDevice(toDevice)
    {
        bool invertible = false;
        m_fromDevice = toDevice.inverted(&invertible);
        // Rotations and shears have no grid to snap to.
        m_usable = invertible && toDevice.type() <= QTransform::TxScale;
    }

    // Device pixels per point across; 1 where there is no grid.
    double scale() const { return m_usable ? m_toDevice.m11() : 1.0; }

    // A bar: from the device pixel column left (counted from the view's own left edge, itself
    // put on the nearest pixel) width columns wide, and vertically rect's top and bottom snapped.
    QRectF column(int left, int width, const QRectF& rect) const
    {
        if (!m_usable)
            return rect;
        const QRectF device = m_toDevice.mapRect(rect);
        const double x = std::round(m_toDevice.dx()) + left;
        const double top = std::round(device.top());
        const double bottom = std::max(std::round(device.bottom()), top + 1);
        return m_fromDevice.mapRect(QRectF(QPointF(x, top), QPointF(x + width, bottom)));
    }

    // rect with each edge moved to the nearest device pixel edge, at least one pixel wide and
    // high.
    QRectF snapped(const QRectF& rect) const
    {
        if (!m_usable)
            return rect;
        const QRectF device = m_toDevice.mapRect(rect);
        const double left = std::round(device.left());
        const double top = std::round(device.top());
        const double right = std::max(std::round(device.right()), left + 1);
        const double bottom = std::max(std::round(device.bottom()), top + 1);
        return m_fromDevice.mapRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
    }

private:
    QTransform m_toDevice;
    QTransform m_fromDevice;
    bool m_usable = false;
};
} // namespace

WaveformView::WaveformView(PlayerModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setMouseTracking(true);
    // Not by a click: a click seeks, and the folder list keeps the keys it had.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    connect(model, &PlayerModel::peaksChanged, this, qOverload<>(&QWidget::update));
    connect(model, &PlayerModel::regionStartChanged, this, qOverload<>(&QWidget::update));
    connect(model, &PlayerModel::regionEndChanged, this, qOverload<>(&QWidget::update));
    connect(model, &PlayerModel::currentChanged, this, &WaveformView::positionChanged);
    connect(model, &PlayerModel::durationChanged, this, [this] {
        // The bubble's text and presence follow the duration; the bars follow the position.
        if (m_hoverX)
            update();
        positionChanged();
    });
    connect(model, &PlayerModel::spectrogramChanged, this, [this] {
        if (spectrogramShown())
            update();
    });
    connect(model, &PlayerModel::showSpectrogramChanged, this, [this] {
        noteColumns();
        update();
        // A screen reader hears which view is shown from the description.
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    });
}

int WaveformView::spectrogramColumns(double width, double scale)
{
    const double pixels = std::max(width, 1.0) * std::max(scale, 1.0);
    const int steps = static_cast<int>(std::ceil(pixels / columnStep));
    return std::clamp(steps * columnStep, columnStep, Sonogram::maxColumns);
}

double WaveformView::frequencyAt(double y, double height, const Sonogram& spectrogram)
{
    const double h = std::max(height, 1.0);
    return spectrogram.frequencyAt(std::clamp((h - y) / h, 0.0, 1.0));
}

QString WaveformView::switchText(const PlayerModel& model)
{
    return model.showSpectrogram() ? QStringLiteral("show waveform")
                                   : QStringLiteral("show spectrogram");
}

void WaveformView::noteColumns()
{
    if (m_model)
        m_model->setSpectrogramColumns(spectrogramColumns(width(), devicePixelRatioF()));
}

bool WaveformView::spectrogramShown() const
{
    return m_model && m_model->showSpectrogram();
}

PlayerModel* WaveformView::model() const
{
    return m_model;
}

int WaveformView::devicePitch(double scale)
{
    return std::max(2, static_cast<int>(std::lround(barPitch * scale)));
}

int WaveformView::deviceBarWidth(double scale)
{
    return std::clamp(static_cast<int>(std::lround(barWidth * scale)), 1, devicePitch(scale) - 1);
}

int WaveformView::barCount(double width, double scale)
{
    // Counted in device pixels: a pitch of 5/1.5 points would add up short of whole bars.
    return std::max(1, static_cast<int>(std::floor(width * scale / devicePitch(scale) + 1e-9)));
}

int WaveformView::playedBarCount(double width, double progress, double scale)
{
    // Bar i is played when i × pitch < width × progress: the count is the smallest i where it is
    // not.
    const double boundary = width * progress * scale;
    const int count = barCount(width, scale);
    if (!(boundary > 0))
        return 0;
    const int played = static_cast<int>(std::ceil(boundary / devicePitch(scale) - 1e-9));
    return std::clamp(played, 0, count);
}

float WaveformView::barValue(const QList<float>& peaks, int index, int count)
{
    const qint64 c = peaks.size();
    if (c == 0 || count <= 0)
        return 0;
    const qint64 n = count;
    const qint64 lo = std::min<qint64>(index * c / n, c);
    const qint64 hi = std::min<qint64>(std::max<qint64>(lo + 1, (index + 1) * c / n), c);
    float value = 0;
    for (qint64 k = lo; k < hi; ++k)
        value = std::max(value, peaks[k]);
    return value;
}

double WaveformView::clampedX(double x) const
{
    const double w = std::max<double>(width(), 1);
    return std::clamp(x, 0.0, w);
}

QFont WaveformView::bubbleFont() const
{
    QFont result(font());
    result.setPixelSize(10);
    result.setWeight(QFont::Medium);
    // Qt 6.4 cannot ask for tabular figures; the common desktop sans fonts (DejaVu, Noto,
    // Cantarell) have digits of equal width by default.
    return result;
}

QString WaveformView::bubbleText() const
{
    if (!m_hoverX || !m_model)
        return {};
    const double w = std::max<double>(width(), 1);
    const QString time = formatTime(*m_hoverX / w * m_model->duration());
    const Sonogram spectrogram = m_model->spectrogram();
    if (!spectrogramShown() || spectrogram.isEmpty())
        return time;
    return time + QStringLiteral(" · ") +
           formatFrequency(frequencyAt(m_hoverY, height(), spectrogram));
}

QRectF WaveformView::bubbleRect() const
{
    if (!m_hoverX || !m_model || !(m_model->duration() > 0))
        return {};
    const double w = std::max<double>(width(), 1);
    const QFontMetricsF metrics(bubbleFont());
    const QSizeF size(metrics.horizontalAdvance(bubbleText()) + 2 * bubblePaddingX,
                      metrics.height() + 2 * bubblePaddingY);
    // A bubble wider than the limit leaves stops where its right edge meets the view's; one
    // wider than the view starts at its left edge.
    const double limit = std::min(w - bubbleRightLimit, w - size.width());
    const double x = std::max(std::min(std::max(*m_hoverX + bubbleOffset, 0.0), limit), 0.0);
    return QRectF(QPointF(x, 0), size);
}

QRectF WaveformView::regionRect() const
{
    if (!m_model || !(m_model->duration() > 0) ||
        (m_model->regionStart() < 0 && m_model->regionEnd() < 0))
        return {};
    const double w = width();
    const double start = std::max(m_model->regionStart(), 0.0);
    const double end = m_model->regionEnd() >= 0 ? m_model->regionEnd() : 1.0;
    return QRectF(QPointF(start * w, 0), QPointF(end * w, height()));
}

void WaveformView::paintEvent(QPaintEvent* event)
{
    if (!m_model)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const double W = width();
    const double H = height();
    const PixelGrid grid(painter.deviceTransform());
    const double scale = grid.scale();
    const double step = pitch(scale);
    const int n = barCount(W, scale);
    const QList<float> peaks = m_model->peaks();
    const int played = playedBarCount(W, m_model->progress(), scale);
    const QColor playedColor = Palette::wavePlayed(palette());
    const QColor unplayedColor = Palette::waveUnplayed(palette());

    // Only the bars inside the dirty region are drawn; a position update dirties a few.
    const QRect dirty = event->rect();
    const int first = std::clamp(static_cast<int>(std::floor(dirty.left() / step)) - 1, 0, n);
    const int last = std::clamp(static_cast<int>(std::ceil((dirty.right() + 1) / step)) + 1, 0, n);
    const int pitchPixels = devicePitch(scale);
    const int barPixels = deviceBarWidth(scale);
    if (spectrogramShown()) {
        // Where the spectrogram is not known yet, the dotted line; the picture covers the rest.
        painter.setBrush(unplayedColor);
        for (int i = first; i < last; ++i) {
            const QRectF dot(step * i, (H - minBarHeight) / 2, barPixels / scale, minBarHeight);
            painter.drawRoundedRect(grid.column(i * pitchPixels, barPixels, dot), barRadius,
                                    barRadius);
        }
        paintSpectrogram(painter, dirty);
    } else {
        if (const QRectF region = regionRect(); !region.isEmpty()) {
            painter.fillRect(grid.snapped(region), Palette::loopRegion(palette()));
            // The edges the user set; an open side runs to the file's end and has none.
            const double edge = 1 / scale;
            if (m_model->regionStart() >= 0)
                painter.fillRect(grid.snapped(QRectF(region.left(), 0, edge, H)),
                                 Palette::loopEdge(palette()));
            if (m_model->regionEnd() >= 0)
                painter.fillRect(grid.snapped(QRectF(region.right() - edge, 0, edge, H)),
                                 Palette::loopEdge(palette()));
        }
        // Played bars come first: one colour switch at most.
        painter.setBrush(first < played ? playedColor : unplayedColor);
        for (int i = first; i < last; ++i) {
            if (i == played)
                painter.setBrush(unplayedColor);
            const double v = barValue(peaks, i, n);
            const double h = std::max(H * v, minBarHeight);
            const QRectF bar(step * i, (H - h) / 2, barPixels / scale, h);
            painter.drawRoundedRect(grid.column(i * pitchPixels, barPixels, bar), barRadius,
                                    barRadius);
        }
    }
    m_paintedPlayed = played;

    if (m_hoverX) {
        painter.fillRect(grid.snapped(QRectF(*m_hoverX, 0, 1, H)), Palette::hover(palette()));
        const QRectF bubble = bubbleRect();
        if (!bubble.isEmpty()) {
            painter.setBrush(Palette::withOpacity(Palette::background(palette()), 0.9));
            painter.drawRoundedRect(bubble, bubbleRadius, bubbleRadius);
            painter.setFont(bubbleFont());
            painter.setPen(Palette::text(palette()));
            painter.drawText(bubble, Qt::AlignCenter | Qt::TextSingleLine, bubbleText());
        }
    }
}

double WaveformView::playheadX() const
{
    return m_model ? std::round(width() * m_model->progress()) : 0;
}

void WaveformView::paintSpectrogram(QPainter& painter, const QRect& dirty)
{
    const double W = width();
    const double H = height();
    const Sonogram spectrogram = m_model->spectrogram();
    const double scale = painter.device()->devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::lround(W * scale)),
                       static_cast<int>(std::lround(H * scale)));
    const QImage& image = m_spectrogramImage.image(spectrogram, pixels, Palette::isDark(palette()));
    if (!image.isNull())
        painter.drawImage(QRectF(0, 0, W, H), image);
    // Outside the loop region the picture is dimmed: the region stands out at any level.
    const PixelGrid grid(painter.deviceTransform());
    if (const QRectF region = regionRect(); !region.isEmpty()) {
        const QColor dim =
            Palette::withOpacity(Palette::background(palette()), outsideRegionOpacity);
        const QRectF before(QPointF(0, 0), QPointF(region.left(), H));
        const QRectF after(QPointF(region.right(), 0), QPointF(W, H));
        if (before.width() > 0)
            painter.fillRect(grid.snapped(before), dim);
        if (after.width() > 0)
            painter.fillRect(grid.snapped(after), dim);
    }
    const double x = playheadX();
    painter.fillRect(grid.snapped(QRectF(x - playheadHalo, 0, 1 + 2 * playheadHalo, H)),
                     Palette::withOpacity(Palette::background(palette()), 0.6));
    painter.fillRect(grid.snapped(QRectF(x, 0, 1, H)), Palette::text(palette()));
    m_paintedPlayhead = x;
    // The top of the axis, written where the bubble rarely is.
    if (!spectrogram.isEmpty() && dirty.right() >= W - 80) {
        const QString top = formatFrequency(spectrogram.topFrequency);
        painter.setFont(bubbleFont());
        const QFontMetricsF metrics(painter.font());
        const QSizeF size(metrics.horizontalAdvance(top) + 2 * bubblePaddingX,
                          metrics.height() + 2 * bubblePaddingY);
        const QRectF label(QPointF(W - size.width() - labelMargin, labelMargin), size);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::withOpacity(Palette::background(palette()), 0.75));
        painter.drawRoundedRect(label, bubbleRadius, bubbleRadius);
        painter.setPen(Palette::text(palette()));
        painter.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, top);
        painter.setPen(Qt::NoPen);
    }
}

void WaveformView::positionChanged()
{
    if (!m_model)
        return;
    if (spectrogramShown()) {
        const double x = playheadX();
        if (x == m_paintedPlayhead)
            return;
        // The old line and the new one, with their halos.
        const int reach = static_cast<int>(std::ceil(playheadHalo)) + 2;
        for (const double at : {m_paintedPlayhead, x})
            update(QRect(static_cast<int>(at) - reach, 0, 2 * reach + 1, height()));
        m_paintedPlayhead = x;
        return;
    }
    const double scale = devicePixelRatioF();
    const int played = playedBarCount(width(), m_model->progress(), scale);
    if (played == m_paintedPlayed)
        return;
    const int from = std::min(played, m_paintedPlayed);
    const int to = std::max(played, m_paintedPlayed);
    // Only the bars whose colour flips (at a fractional scale a pixel more each side, where the
    // snapping may move a bar); the painted count follows in paintEvent.
    const double step = pitch(scale);
    const int slack = scale == std::floor(scale) ? 0 : 1;
    const int left = static_cast<int>(std::floor(from * step)) - slack;
    const int right = static_cast<int>(std::ceil((to - 1) * step + barWidth)) + slack;
    update(QRect(left, 0, right - left, height()));
    m_paintedPlayed = played;
}

void WaveformView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    noteColumns();
    update();
}

void WaveformView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_model)
        return;
    QMenu menu(this);
    QAction* toggle = menu.addAction(switchText(*m_model));
    const QPointer<PlayerModel> model = m_model;
    connect(toggle, &QAction::triggered, this, [model] {
        if (model)
            model->setShowSpectrogram(!model->showSpectrogram());
    });
    menu.exec(event->globalPos());
}

void WaveformView::setHoverY(double y)
{
    const double clamped = std::clamp(y, 0.0, std::max<double>(height(), 1));
    if (clamped == m_hoverY)
        return;
    m_hoverY = clamped;
    // The frequency in the bubble follows.
    if (m_hoverX && spectrogramShown())
        update();
}

void WaveformView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange ||
        event->type() == QEvent::FontChange)
        update();
    QWidget::changeEvent(event);
}

void WaveformView::setHoverX(std::optional<double> x)
{
    if (x == m_hoverX)
        return;
    m_hoverX = x;
    update();
}

void WaveformView::enterEvent(QEnterEvent* event)
{
    setHoverY(event->position().y());
    setHoverX(clampedX(event->position().x()));
    QWidget::enterEvent(event);
}

void WaveformView::leaveEvent(QEvent* event)
{
    setHoverX(std::nullopt);
    QWidget::leaveEvent(event);
}

void WaveformView::seekTo(double x)
{
    setHoverX(clampedX(x));
    // Not clamped here: the model clamps the time, so a drag past an edge gives the end.
    const double w = std::max<double>(width(), 1);
    if (m_model)
        m_model->seekFraction(x / w);
}

void WaveformView::mouseMoveEvent(QMouseEvent* event)
{
    setHoverY(event->position().y());
    if (event->buttons() & Qt::LeftButton)
        seekTo(event->position().x());
    else
        setHoverX(clampedX(event->position().x()));
}

void WaveformView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setHoverY(event->position().y());
    seekTo(event->position().x());
}
