#include "playerview.h"

#include "drophighlight.h"
#include "emptystate.h"
#include "focusring.h"
#include "folderchevron.h"
#include "marqueetitle.h"
#include "palette.h"
#include "waveformview.h"

#include "layout.h"
#include "playermodel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFrame>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Pixels within the player area. The waveform ends at 46 + 56 = 102, which puts the chevron's top
// at 104. Its top at 46 lies inside the 52-pixel title row, so title and waveform overlap by 6
// pixels.
constexpr int waveformInset = 20;
constexpr int waveformTop = 46;
constexpr int waveformHeight = 56;
constexpr int chevronGap = 2;
constexpr int titleTrailingGap = 6;

// Rounds to the nearest pixel, halves away from zero: 52.5 gives 53, where a plain cast would give
// 52.
int points(double value)
{
    return static_cast<int>(std::lround(value));
}

// A drag that began in this application (the folder list's rows) has a source here.
bool carriesFileUrl(const QDropEvent* event)
{
    if (event->source())
        return false;
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

} // namespace

PlayerView::PlayerView(PlayerModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setAcceptDrops(true);
    setMinimumSize(points(Layout::minContentWidth), points(Layout::playerHeight));

    m_emptyState = new EmptyState(model, this);
    m_emptyState->setObjectName(QStringLiteral("emptyState"));
    m_emptyState->setDragBand(points(Layout::titlebarHeight));
    connect(m_emptyState, &EmptyState::clicked, this, &PlayerView::openRequested);

    m_player = new QWidget(this);
    m_player->setObjectName(QStringLiteral("player"));
    m_waveform = new WaveformView(model, m_player);
    m_chevron = new FolderChevron(model, m_player);
    new FocusRing(m_waveform, 3, 4);
    new FocusRing(m_chevron, 1, 4);
    // Round the two lines, not the whole player area (which the title row overlays).
    auto* invitationRing =
        new FocusRing(m_emptyState, 8, 8, [state = m_emptyState] { return state->textBlock(); });
    connect(model, &PlayerModel::errorChanged, invitationRing, &FocusRing::follow);

    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Plain);
    m_divider->setLineWidth(1);
    m_folderArea = new QWidget(this);
    m_folderArea->setObjectName(QStringLiteral("folderArea"));
    auto* folderLayout = new QVBoxLayout(m_folderArea);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(0);

    m_title = new MarqueeTitle(this);
    m_title->setMotion(48, 28, 2.5, 16);

    m_dropHighlight = new DropHighlight(this);
    m_dropHighlight->hide();

    updateDivider();
    connect(model, &PlayerModel::urlChanged, this, &PlayerView::syncToModel);
    connect(model, &PlayerModel::titleChanged, this, &PlayerView::syncToModel);
    connect(model, &PlayerModel::showFolderChanged, this, &PlayerView::syncToModel);
    connect(model, &PlayerModel::showSpectrogramChanged, this, &PlayerView::layoutChildren);
    connect(model, &PlayerModel::controlsWidthChanged, this, &PlayerView::layoutChildren);
    syncToModel();
}

PlayerView::~PlayerView() = default;

QWidget* PlayerView::emptyState() const
{
    return m_emptyState;
}

QWidget* PlayerView::player() const
{
    return m_player;
}

QSize PlayerView::minimumSizeHint() const
{
    return {points(Layout::minContentWidth), points(Layout::playerHeight)};
}

QSize PlayerView::sizeHint() const
{
    return {560, points(Layout::playerHeight)};
}

void PlayerView::syncToModel()
{
    if (!m_model)
        return;
    const bool loaded = !m_model->url().isEmpty();
    QWidget* shown = loaded ? m_player : m_emptyState;
    QWidget* hidden = loaded ? m_emptyState : m_player;
    // Focus in the part that goes moves to the one that comes, before Qt hands it on along
    // the Tab order; focus elsewhere (the folder list, a title-bar button) stays.
    QWidget* focus = window()->focusWidget();
    const bool move = focus && (focus == hidden || hidden->isAncestorOf(focus));
    shown->setVisible(true);
    if (move)
        (loaded ? static_cast<QWidget*>(m_waveform) : m_emptyState)->setFocus(Qt::OtherFocusReason);
    hidden->setVisible(false);
    const bool folder = loaded && m_model->showFolder();
    m_divider->setVisible(folder);
    m_folderArea->setVisible(folder);
    updateFolderList(folder);
    m_title->setText(loaded ? m_model->title() : QStringLiteral("tolvane player"));
    layoutChildren();
}

void PlayerView::setFolderListFactory(FolderListFactory factory)
{
    m_folderListFactory = std::move(factory);
    // A list from the previous factory must go first, or updateFolderList() would find it and keep
    // it.
    removeFolderList();
    // isHidden() gives the flag last set by syncToModel(), even before the window is shown;
    // isVisible() would still be false then and no list would be made.
    updateFolderList(!m_folderArea->isHidden());
}

void PlayerView::removeFolderList()
{
    if (!m_folderList)
        return;
    // The keys go back to the waveform rather than along the Tab order to the window's buttons.
    if (QWidget* focus = window()->focusWidget(); focus && m_folderList->isAncestorOf(focus))
        m_waveform->setFocus(Qt::OtherFocusReason);
    // Later: the list may be what asked for this, from inside one of its own event handlers
    // (a click on a row whose file can no longer be played unloads the player).
    m_folderList->hide();
    m_folderList->deleteLater();
    m_folderList = nullptr;
}

void PlayerView::updateFolderList(bool present)
{
    if (!present || !m_folderListFactory) {
        removeFolderList();
        return;
    }
    // A title change also ends up here through syncToModel(); the existing list is kept, not
    // rebuilt.
    if (m_folderList)
        return;
    m_folderList = m_folderListFactory(m_folderArea);
    // When the factory returns null the area stays empty, and the next sync with the section
    // present asks it again.
    if (m_folderList)
        m_folderArea->layout()->addWidget(m_folderList);
}

void PlayerView::layoutChildren()
{
    const int w = width();
    const int h = height();
    const bool spectrogram = m_model && m_model->spectrogramVisible();
    const int area = points(Layout::playerHeightFor(spectrogram));
    const int viewHeight =
        waveformHeight + (spectrogram ? points(Layout::spectrogramExtraHeight) : 0);
    m_emptyState->setGeometry(0, 0, w, points(Layout::playerHeight));
    m_player->setGeometry(0, 0, w, area);
    m_waveform->setGeometry(waveformInset, waveformTop, std::max(0, w - 2 * waveformInset),
                            viewHeight);
    // Before the view is shown and resized: the first spectrogram is computed for its width.
    m_waveform->noteColumns();
    m_chevron->move((w - FolderChevron::boxWidth) / 2, waveformTop + viewHeight + chevronGap);

    const int dividerHeight = 1;
    m_divider->setGeometry(0, area, w, dividerHeight);
    m_folderArea->setGeometry(0, area + dividerHeight, w, std::max(0, h - area - dividerHeight));

    const int leading = points(Layout::titleLeading);
    const int trailing = m_model ? points(m_model->controlsWidth() + titleTrailingGap) : 0;
    m_title->setGeometry(leading, 0, std::max(0, w - leading - trailing),
                         points(Layout::titlebarHeight));
    m_title->raise();
    m_dropHighlight->setGeometry(rect());
    m_dropHighlight->raise();
}

void PlayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(),
                     Palette::withOpacity(Palette::background(palette()), Layout::backgroundTint));
}

void PlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void PlayerView::updateDivider()
{
    // The standard separator tone of the current theme.
    QPalette dividerPalette = palette();
    // A plain QFrame line is drawn in WindowText, so the Mid tone goes into that role of a copied
    // palette. A role set explicitly stops following the parent's palette, which is why
    // changeEvent() has to call this again.
    dividerPalette.setColor(QPalette::WindowText, palette().color(QPalette::Mid));
    m_divider->setPalette(dividerPalette);
}

void PlayerView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange) {
        updateDivider();
        update();
    }
    QWidget::changeEvent(event);
}

void PlayerView::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    m_dropHighlight->setVisible(targeted);
}

void PlayerView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!carriesFileUrl(event)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTargeted(true);
}

void PlayerView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!carriesFileUrl(event)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void PlayerView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void PlayerView::dropEvent(QDropEvent* event)
{
    // A drop arrives in place of a leave event, so the highlight is cleared here, ahead of the
    // early returns.
    setDropTargeted(false);
    if (event->source()) {
        event->ignore();
        return;
    }
    const QMimeData* data = event->mimeData();
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Only the first item counts. What it is (folder, non-audio, gone) is the model's to find
    // out; open() reports it through its error text.
    const QUrl first = urls.first();
    if (!first.isLocalFile())
        return;
    // Opening can take a while (an Ogg Vorbis decode): the drop finishes first.
    QPointer<PlayerModel> model = m_model;
    // The URL is captured by value because the event is gone when this runs. With the view as
    // context, the call is discarded if the view is destroyed first; the QPointer covers a model
    // destroyed in the meantime.
    QMetaObject::invokeMethod(
        this,
        [model, first] {
            if (model)
                model->open(first);
        },
        Qt::QueuedConnection);
}
