/*
 * A click changes the model and nothing here; the model's showFolderChanged then brings
 * syncToModel(), which renews the texts and the picture. The direction is read from the model at
 * each paint, so no copy of it can go stale. Hovering is kept here and picks the colour.
 */
#include "folderchevron.h"

#include "icons.h"
#include "palette.h"

#include "playermodel.h"

#include <QEvent>
#include <QPainter>

namespace {
// The chevron glyph at the weight of a 10-pixel semibold symbol.
constexpr double glyphSize = 10;
// At size 10 the chevron is about 9 wide and 4.5 high, so even with this stroke it stays well
// inside the 14-pixel box.
constexpr double glyphStroke = 1.6;
} // namespace

FolderChevron::FolderChevron(PlayerModel* model, QWidget* parent)
    : QAbstractButton(parent), m_model(model)
{
    // From Tab only: a click leaves the keys where they were.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(boxWidth, boxHeight);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->setShowFolder(!m_model->showFolder());
    });
    connect(model, &PlayerModel::showFolderChanged, this, &FolderChevron::syncToModel);
    // No signal has come yet, so the first tool tip and accessible name are set here.
    syncToModel();
}

bool FolderChevron::pointsUp() const
{
    return m_model && m_model->showFolder();
}

QSize FolderChevron::sizeHint() const
{
    return {boxWidth, boxHeight};
}

// The name says what a click will do, not the present state: with the list shown it reads "hide
// folder (f)".
void FolderChevron::syncToModel()
{
    const QString name = pointsUp() ? tr("hide folder (f)") : tr("show folder (f)");
    setToolTip(name);
    setAccessibleName(name);
    update();
}

void FolderChevron::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor color = m_hovering ? Palette::text(palette()) : Palette::secondary(palette());
    Icons::strokeIcon(painter, Icons::chevron(QRectF(rect()), glyphSize, pointsUp()), color,
                      glyphStroke);
}

void FolderChevron::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        update();
    QAbstractButton::changeEvent(event);
}

void FolderChevron::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FolderChevron::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}
