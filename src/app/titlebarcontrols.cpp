/*
 * Lays out the title-bar strip and keeps it in step with the player model. Clicks only change the
 * model; its queued change signal then runs refresh(), which sets tints, checked states, the time
 * and the rating from the model. If something appeared, vanished or changed width, placeItems()
 * moves the items, and reportPosition() then fits the strip to the window's right edge and
 * publishes its width. A resize of the window enters at reportPosition(), a palette or theme
 * change at refresh().
 */
#include "titlebarcontrols.h"

#include "defaultplayerstatus.h"
#include "infoview.h"
#include "playerwindow.h"
#include "ratinglabel.h"
#include "titlebarbutton.h"
#include "windowbutton.h"

#include "accessibility.h"
#include "layout.h"
#include "palette.h"
#include "timelabel.h"

#include "formattime.h"
#include "loudness.h"
#include "playermodel.h"
#include "standardizedurl.h"

#include <QEvent>
#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>

#include <cmath>

TitlebarControls::TitlebarControls(PlayerModel* model, QWidget* window)
    : QWidget(window), m_model(model)
{
    using Kind = TitlebarButton::Kind;
    m_infoButton = new TitlebarButton(TitlebarButton::Icon::Info, tr("info"), Kind::Push, this);
    m_repeatButton =
        new TitlebarButton(TitlebarButton::Icon::Repeat, tr("repeat (r)"), Kind::Toggle, this);
    m_keepButton = new TitlebarButton(TitlebarButton::Icon::KeepPosition,
                                      tr("keep playback position (k)"), Kind::Toggle, this);
    m_timeLabel = new TimeLabel(this);
    m_timeLabel->hide();
    m_ratingLabel = new RatingLabel(this);
    m_ratingLabel->hide();
    // A click does not check a button by itself, as its nextCheckState() is empty. It goes through
    // the model and comes back by refresh(), whose setChecked() fires the toggled handlers below
    // with a value the model already has.
    connect(m_infoButton, &QAbstractButton::clicked, this, &TitlebarControls::showInfo);
    connect(m_repeatButton, &QAbstractButton::clicked, this, &TitlebarControls::toggleRepeat);
    connect(m_keepButton, &QAbstractButton::clicked, this, &TitlebarControls::toggleKeep);
    // A screen reader's "toggle" checks the button itself; the model follows it. (refresh()
    // checks it to match the model, which then changes nothing.)
    connect(m_repeatButton, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_model && m_model->repeatOn() != on)
            m_model->setRepeatOn(on);
    });
    connect(m_keepButton, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_model && m_model->keepPosition() != on)
            m_model->setKeepPosition(on);
    });

    m_infoView = new InfoView(this);
    connect(m_infoView, &InfoView::defaultPlayerRequested, this,
            &TitlebarControls::defaultPlayerRequested);

    // Queued, as the new values are all in place by the time it runs.
    connect(model, &PlayerModel::changed, this, &TitlebarControls::refresh, Qt::QueuedConnection);
    // The strip gets no event of its own when the window changes size, so it watches the window's
    // events.
    if (window)
        window->installEventFilter(this);
    refresh();
}

bool TitlebarControls::isDark() const
{
    return Palette::isDark(palette());
}

void TitlebarControls::refresh()
{
    // The pointer clears itself when the model is deleted, so a late palette change ends here.
    if (!m_model)
        return;
    const QColor base = isDark() ? QColor(Qt::white) : QColor(Qt::black);
    m_infoButton->setTint(Palette::withOpacity(base, infoAlpha));
    m_repeatButton->setTint(Palette::withOpacity(base, m_model->repeatOn() ? onAlpha : offAlpha));
    m_keepButton->setTint(Palette::withOpacity(base, m_model->keepPosition() ? onAlpha : offAlpha));
    m_repeatButton->setChecked(m_model->repeatOn());
    m_keepButton->setChecked(m_model->keepPosition());

    const bool loaded = !m_model->url().isEmpty();
    // True when the label's visibility is about to change: a file is loaded while the label is
    // hidden, or none is while it shows. isHidden() is used because isVisible() is also false
    // while the window itself is not yet shown.
    bool moved = loaded == m_timeLabel->isHidden();
    if (loaded) {
        m_timeLabel->setColours(Palette::withOpacity(base, elapsedAlpha),
                                Palette::withOpacity(base, totalAlpha));
        // The setter stands left of the || so that it runs even when moved is already true; the
        // other way round, short-circuiting would leave the old time on the label. The same goes
        // for setMark().
        moved = m_timeLabel->setTimes(formatTime(m_model->current()),
                                      formatTime(m_model->duration())) ||
                moved;
        moved = m_timeLabel->setMark(m_model->levelMatch() ? levelMatchMark() : QString()) || moved;
        const std::optional<Loudness> loudness =
            m_model->loudnessOf(standardizedPath(m_model->url()));
        // Unknown loudness gives an empty text, which also clears the tooltip of the file before.
        const QString levels = loudness ? formatLoudness(*loudness) : QString();
        if (m_timeLabel->toolTip() != levels)
            m_timeLabel->setToolTip(levels);
        // The mark is drawn only: its meaning goes to assistive technology in words.
        QStringList description;
        if (m_model->levelMatch())
            description.append(tr("level matching on"));
        if (!levels.isEmpty())
            description.append(levels);
        const QString described = description.join(QStringLiteral(", "));
        if (m_timeLabel->accessibleDescription() != described)
            m_timeLabel->setAccessibleDescription(described);
        // Read with the time: the states the mark and the waveform's shade show.
        QStringList details;
        if (m_model->levelMatch())
            details.append(tr("level matching on"));
        if (const QString region = Accessibility::regionText(m_model); !region.isEmpty())
            details.append(region);
        m_timeLabel->setSpokenDetails(details.join(QStringLiteral(", ")));
    }
    m_timeLabel->setVisible(loaded);
    const bool rated = loaded && m_model->rating() > 0;
    moved = rated == m_ratingLabel->isHidden() || moved;
    m_ratingLabel->setColour(Palette::withOpacity(base, elapsedAlpha));
    m_ratingLabel->setRating(m_model->rating());
    m_ratingLabel->setVisible(rated);
    // This has to come after both setVisible() calls, since placeItems() and contentWidth() go by
    // which labels are hidden.
    if (moved)
        placeItems();
    reportPosition();
}

int TitlebarControls::contentWidth() const
{
    // Three buttons and the two gaps between them take 3 × 18 + 2 × 10 = 74 pixels; each label
    // shown adds its width and one gap, so a time label 60 wide alone makes it 144.
    int width = 3 * TitlebarButton::size + 2 * spacing;
    if (!m_ratingLabel->isHidden())
        width += spacing + m_ratingLabel->width();
    if (!m_timeLabel->isHidden())
        width += spacing + m_timeLabel->width();
    return width;
}

void TitlebarControls::placeItems()
{
    // Buttons sit at y = (28 - 18) / 2 = 5 and at x = 0, 28 and 56, so the first label starts at
    // 84. The order and gaps must match contentWidth(), or the last item would miss the right
    // margin.
    const int y = (stripHeight - TitlebarButton::size) / 2;
    int x = 0;
    for (TitlebarButton* button : {m_infoButton, m_repeatButton, m_keepButton}) {
        button->move(x, y);
        x += TitlebarButton::size + spacing;
    }
    if (!m_ratingLabel->isHidden()) {
        m_ratingLabel->move(x, (stripHeight - m_ratingLabel->height()) / 2);
        x += m_ratingLabel->width() + spacing;
    }
    m_timeLabel->move(x, (stripHeight - m_timeLabel->height()) / 2);
}

void TitlebarControls::reportPosition()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    const int windowWidth = window->width();
    // With any other kind of parent window the inset stays at its initial value.
    if (auto* playerWindow = qobject_cast<PlayerWindow*>(window)) {
        // The strip stands against the window's right edge: its inset is the whole margin.
        const int wanted = std::max(0, playerWindow->closeButton()->x());
        // Both values are whole pixels, so a difference of one is enough to pass.
        if (std::abs(wanted - m_rightInset) > 0.5)
            m_rightInset = wanted;
    }
    const int width = contentWidth() + m_rightInset;
    // In a window 400 wide, with 144 of content and an inset of 8, the strip is 152 wide and
    // starts at x = 248; the width published below is then 400 - 248 = 152.
    const QRect frame(windowWidth - width,
                      static_cast<int>(Layout::titlebarHeight - stripHeight) / 2, width,
                      stripHeight);
    if (geometry() != frame) {
        setGeometry(frame);
        placeItems();
        raise();
    }
    const double published = std::ceil(windowWidth - frame.left());
    if (published <= 0 || !m_model)
        return;
    // If the new width makes the model report a change, refresh() leads back here, and the equal
    // value ends the round.
    if (std::abs(published - m_model->controlsWidth()) > 0.5)
        m_model->setControlsWidth(published);
}

void TitlebarControls::showInfo()
{
    if (m_infoView->isVisible()) {
        m_infoView->close();
        return;
    }
    DefaultPlayerStatus::shared().refresh();
    m_infoView->showUnder(m_infoButton);
}

void TitlebarControls::toggleRepeat()
{
    if (m_model)
        m_model->setRepeatOn(!m_model->repeatOn());
}

void TitlebarControls::toggleKeep()
{
    if (m_model)
        m_model->setKeepPosition(!m_model->keepPosition());
}

bool TitlebarControls::event(QEvent* event)
{
    // The label lets the mouse through to the title row, so its tooltip is shown from here.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Only a point over the visible label with a tooltip text is answered here; elsewhere the
        // event takes the usual way. Passing the label's rectangle makes the tooltip vanish once
        // the mouse leaves it.
        if (m_timeLabel->isVisible() && m_timeLabel->geometry().contains(help->pos()) &&
            !m_timeLabel->toolTip().isEmpty()) {
            QToolTip::showText(help->globalPos(), m_timeLabel->toolTip(), this,
                               m_timeLabel->geometry());
            return true;
        }
    }
    return QWidget::event(event);
}

bool TitlebarControls::eventFilter(QObject* watched, QEvent* event)
{
    // The window already has its new width when this event arrives. The event is only observed and
    // goes on to the window.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        reportPosition();
    return QWidget::eventFilter(watched, event);
}

void TitlebarControls::changeEvent(QEvent* event)
{
    // The tints are computed from the palette and stored in the children, so a repaint alone would
    // keep the old colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        refresh();
    QWidget::changeEvent(event);
}
