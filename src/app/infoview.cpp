/*
 * Builds the info popup once, in the constructor, then places, paints and recolours it. The
 * constructor gathers the labels in the quieter tone in m_secondaryLabels, so applyColours() comes
 * last there; it runs again when the palette or theme changes. showUnder() settles the size, hands
 * plain global rectangles to placeUnder() and remembers the anchor, by which mousePressEvent()
 * tells a click on the anchor from one elsewhere.
 */
#include "infoview.h"

#include "defaultplayerstatus.h"
#include "shortcutrow.h"
#include "siteurl.h"

#include "accessibility.h"
#include "palette.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int padding = 16;
constexpr int sectionSpacing = 12;
constexpr int keyColumnWidth = 72;
constexpr int anchorGap = 4;

// Changes a copy, so the widget's own font stays as it is. The size is in pixels and replaces a
// point size the base may have.
QFont sized(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}
} // namespace

const QList<InfoView::Shortcut>& InfoView::shortcuts()
{
    // Text for display only: no key is bound here. The keys are acted on elsewhere, the single
    // ones in KeyMonitor::handleKey(), so a change there, say to the 5 and 15 second skips, needs
    // its row changed by hand.
    static const QList<Shortcut> rows{
        {QStringLiteral("space"), QStringLiteral("play / pause")},
        {QStringLiteral("return"), QStringLiteral("back to start and play")},
        {QStringLiteral("\u2190  \u2192"), QStringLiteral("skip 5 seconds")},
        {QStringLiteral("\u21E7\u2190  \u21E7\u2192"), QStringLiteral("skip 15 seconds")},
        {QStringLiteral("\u2191  \u2193"), QStringLiteral("previous / next file (folder open)")},
        {QStringLiteral("[  ]"), QStringLiteral("loop start / end here (again: unset)")},
        {QStringLiteral("\\"), QStringLiteral("clear the loop")},
        {QStringLiteral("f"), QStringLiteral("folder list on / off")},
        {QStringLiteral("r"), QStringLiteral("repeat on / off")},
        {QStringLiteral("k"), QStringLiteral("keep playback position on / off")},
        {QStringLiteral("l"), QStringLiteral("level matching on / off")},
        {QStringLiteral("s"), QStringLiteral("spectrogram / waveform")},
        {QStringLiteral("1 … 5  0"), QStringLiteral("rate 1 to 5 stars / clear the rating")},
        {QStringLiteral("delete  ctrl+z"), QStringLiteral("move to trash / undo")},
        {QStringLiteral("ctrl+o"), QStringLiteral("open file (folder open: show in file manager)")},
        {QStringLiteral("double-click"), QStringLiteral("show in file manager (folder list)")},
        {QStringLiteral("ctrl+w  ctrl+q"), QStringLiteral("quit")},
        {QStringLiteral("click / drag"), QStringLiteral("seek on the waveform")},
    };
    return rows;
}

QString InfoView::versionLine(const QString& version)
{
    return QStringLiteral("version ") + version + QStringLiteral(" \u00B7 made by pellamoor");
}

InfoView::InfoView(QWidget* parent) : QWidget(parent, Qt::Popup)
{
    setAccessibleName(QStringLiteral("info"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(padding, padding, padding, padding);
    outer->setSpacing(sectionSpacing);
    // The popup is held at the layout's size hint, so it follows by itself when the button's title
    // changes length.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* name = new QLabel(Accessibility::applicationName, this);
    name->setFont(sized(font(), 13, QFont::DemiBold));
    header->addWidget(name);
    m_version = new QLabel(versionLine(QStringLiteral(TOLVANE_VERSION)), this);
    m_version->setFont(sized(font(), 11));
    m_secondaryLabels.append(m_version);
    header->addWidget(m_version);

    auto* row = new QHBoxLayout;
    m_link = new QLabel(this);
    m_link->setFont(sized(font(), 11));
    // The address goes into an attribute and the domain into rich text, hence percent-encoding for
    // the one and HTML escaping for the other.
    m_link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(siteURL.toString(QUrl::FullyEncoded), siteDomain().toHtmlEscaped()));
    m_link->setTextFormat(Qt::RichText);
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_link->setAccessibleName(siteDomain());
    m_link->setAccessibleDescription(siteURL.toString());
    // QLabel sends linkActivated only while its openExternalLinks is off, as it is by default;
    // turned on, the label would open the link itself and this would not run.
    connect(m_link, &QLabel::linkActivated, this, [] { QDesktopServices::openUrl(siteURL); });
    row->addWidget(m_link, 0, Qt::AlignBaseline);
    row->addSpacing(16);
    row->addStretch(1);
    m_defaultButton = new QPushButton(this);
    m_defaultButton->setFont(sized(font(), 11));
    // A click leaves the keyboard focus where it was, and Tab passes the button by.
    m_defaultButton->setFocusPolicy(Qt::NoFocus);
    // Signal to signal: the popup does not run the command, it only passes the request on.
    connect(m_defaultButton, &QPushButton::clicked, this, &InfoView::defaultPlayerRequested);
    row->addWidget(m_defaultButton, 0, Qt::AlignBaseline);
    header->addLayout(row);
    outer->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    m_divider = divider;
    outer->addWidget(divider);

    auto* table = new QVBoxLayout;
    table->setSpacing(6);
    QList<ShortcutRow*> rows;
    // The common width is known only once all rows exist, so one pass measures and a second one
    // sets it. Key texts 40, 95 and 60 wide give a column of 95; with none above 72 it stays 72.
    int keyColumn = keyColumnWidth;
    for (const auto& [keys, description] : shortcuts()) {
        auto* row = new ShortcutRow(keys, description, this);
        m_secondaryLabels.append(row->descriptionLabel());
        // At least the column's width; "ctrl+w  ctrl+q" is wider, and widens the column.
        keyColumn = std::max(keyColumn, row->keyWidth());
        rows.append(row);
        table->addWidget(row);
    }
    for (ShortcutRow* row : rows)
        row->setKeyColumnWidth(keyColumn);
    outer->addLayout(table);

    DefaultPlayerStatus& status = DefaultPlayerStatus::shared();
    connect(&status, &DefaultPlayerStatus::isDefaultChanged, this, &InfoView::updateButtonTitle);
    // The signal tells of later changes only, so the title is set once by hand. Until something
    // has been published the flag is false and the button offers to make the player the default.
    updateButtonTitle(status.isDefault());
    applyColours();
}

void InfoView::updateButtonTitle(bool isDefault)
{
    m_defaultButton->setText(isDefault ? QStringLiteral("revert default audio player")
                                       : QStringLiteral("make default audio player"));
}

// Sets palettes on the children only. Setting the popup's own here could bring another
// PaletteChange to changeEvent(), which calls this method again.
void InfoView::applyColours()
{
    // The theme's separator tone, as the player view's divider.
    QPalette line = palette();
    // A plain line frame is drawn in the WindowText colour, so that role takes the separator's
    // tone.
    line.setColor(QPalette::WindowText, palette().color(QPalette::Mid));
    m_divider->setPalette(line);
    for (QLabel* label : m_secondaryLabels) {
        QPalette secondary = palette();
        secondary.setColor(QPalette::WindowText, Palette::secondary(palette()));
        label->setPalette(secondary);
    }
}

// QRect's right() and bottom() are the last pixel inside, hence the + 1 wherever an edge is meant.
// Across: an anchor at x 100, 20 wide, has its centre at 109, so a popup 200 wide starts at 110 -
// 100 = 10; in a window from 50, 800 wide, it is moved to 50.
QPoint InfoView::placeUnder(const QRect& anchor, const QSize& size, const QRect& window,
                            const QRect& screen)
{
    // Centred under the anchor, then moved inside the window across where it fits there.
    int x = anchor.center().x() + 1 - size.width() / 2;
    if (size.width() <= window.width())
        x = std::clamp(x, window.left(), window.right() + 1 - size.width());
    // Down: an anchor at y 1000, 20 high, gives 1024. A popup 600 high would end at 1624 on a
    // screen of 1080, so it goes above, to 1000 - 4 - 600 = 396. Where neither side has room, y
    // stays below for now and is pulled up at the end, over the anchor if need be.
    int y = anchor.bottom() + 1 + anchorGap;
    // Never off the screen: above the anchor where there is no room below.
    if (y + size.height() > screen.bottom() + 1 &&
        anchor.top() - anchorGap - size.height() >= screen.top())
        y = anchor.top() - anchorGap - size.height();
    // std::clamp needs its upper bound no lower than the lower one. A popup larger than the screen
    // would break that, so std::max makes both the same and the popup starts at the left or top
    // edge.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void InfoView::showUnder(QWidget* anchor)
{
    m_anchor = anchor;
    // A click on the anchor leaves this attribute set. Without the reset, the next click that
    // closes the popup elsewhere would not be handed on either.
    setAttribute(Qt::WA_NoMouseReplay, false);
    // placeUnder() works from size(), which has to be final before the popup is shown.
    adjustSize();
    const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QWidget* window = anchor->window();
    const QRect frame = window->frameGeometry();
    QScreen* screen = window->screen();
    // With no screen to ask, the window's frame stands in for it, which keeps the popup within the
    // window.
    const QRect area = screen ? screen->availableGeometry() : frame;
    move(placeUnder(button, size(), frame, area));
    show();
}

void InfoView::mousePressEvent(QMouseEvent* event)
{
    // Qt hands the press that closes a popup on to the widget under it. On the anchor that
    // would be the button's toggle opening the popup again.
    const QPoint global = event->globalPosition().toPoint();
    // An open popup also gets the presses outside it, with a position outside rect(). The
    // attribute has to be set before the base class handles the press, since that closes the
    // popup. m_anchor is null once the anchor is destroyed.
    if (!rect().contains(event->position().toPoint()) && m_anchor &&
        QRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size()).contains(global))
        setAttribute(Qt::WA_NoMouseReplay);
    QWidget::mousePressEvent(event);
}

void InfoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The window's own ground, on which the palette's tones have their contrast.
    painter.fillRect(rect(), Palette::background(palette()));
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel pen covers one pixel more than the rectangle's width and height: 100 wide has to
    // be drawn as 99, or the right and bottom lines would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void InfoView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        applyColours();
    QWidget::changeEvent(event);
}
