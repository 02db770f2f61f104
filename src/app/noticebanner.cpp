/*
 * Shows the model's notices as a label laid over its window and hides it by timer or click.
 * showNotice() is the centre: it sets text and colour, places the label, starts the timer and
 * raises the accessibility alert. An event filter on the window repeats the placement when its
 * size changes. The painting draws the ground first and leaves the text to QLabel.
 */
#include "noticebanner.h"

#include "layout.h"
#include "palette.h"

#include "playermodel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// An alert to assistive technology, named by its text.
class AccessibleNotice : public QAccessibleWidget {
public:
    explicit AccessibleNotice(NoticeBanner* banner)
        : QAccessibleWidget(banner, QAccessible::AlertMessage)
    {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<NoticeBanner*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// Qt asks by class name; null for other names lets it go on to other factories.
QAccessibleInterface* noticeFactory(const QString& key, QObject* object)
{
    if (key == QLatin1String("NoticeBanner"))
        return new AccessibleNotice(static_cast<NoticeBanner*>(object));
    return nullptr;
}

} // namespace

NoticeBanner::NoticeBanner(PlayerModel* model, QWidget* window) : QLabel(window), m_model(model)
{
    // A static local, so the factory is installed once per process however many banners are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(noticeFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(12, 6, 12, 6);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    hide();
    m_hide.setSingleShot(true);
    m_hide.setInterval(shownMilliseconds);
    connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
    connect(model, &PlayerModel::noticeChanged, this, &NoticeBanner::showNotice);
    if (window)
        window->installEventFilter(this);
}

void NoticeBanner::showNotice(const QString& text)
{
    if (text.isEmpty()) {
        hide();
        return;
    }
    setText(text);
    // Taken from the window at each notice, so a changed colour scheme shows from the next one on.
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText,
                     Palette::text(parentWidget() ? parentWidget()->palette() : palette()));
    setPalette(colours);
    // Must follow setText(), since the height depends on how the new text wraps.
    place();
    show();
    raise();
    // Restarts a timer that is still running, so a new notice gets its full time.
    m_hide.start();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

// The bottom edge is fixed and longer text grows upwards. A window 400 wide gives a label 380
// wide, 10 from each side.
void NoticeBanner::place()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    const int width = std::max(0, window->width() - 2 * margin);
    const int height = heightForWidth(width);
    const int bottom = static_cast<int>(Layout::playerHeight) - margin;
    setGeometry(margin, std::max(0, bottom - height), width, height);
}

void NoticeBanner::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPalette& colours = parentWidget() ? parentWidget()->palette() : palette();
    // The window's ground, shaded as the loop region is, so that it stands over the waveform.
    const QRectF ground = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Palette::background(colours));
    painter.drawRoundedRect(ground, 8, 8);
    painter.setBrush(Palette::withOpacity(Palette::label(colours), 0.08));
    painter.drawRoundedRect(ground, 8, 8);
    // Ended before QLabel paints, because only one painter may be active on a widget at a time.
    painter.end();
    QLabel::paintEvent(event);
}

void NoticeBanner::mousePressEvent(QMouseEvent* event)
{
    m_hide.stop();
    hide();
    // Accepted, so the click does not go on to the window beneath.
    event->accept();
}

bool NoticeBanner::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden banner needs no placing, as showNotice() does it before showing.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}
