/*
 * Joins a table and its controller into one widget. Colours pass straight to the table and the
 * revealer to the controller; a resize reaches both.
 */
#include "folderlistview.h"

#include <QResizeEvent>

// Members are initialised in their declaration order, so m_table must stay declared before
// m_controller, whose constructor is given it.
FolderListView::FolderListView(PlayerModel* model, QWidget* parent)
    : QWidget(parent), m_table(new FolderTable(this)),
      m_controller(new FolderListController(model, m_table))
{
    setFocusProxy(m_table);
}

FolderListView::~FolderListView() = default;

void FolderListView::setRevealer(FolderListController::Revealer revealer)
{
    m_controller->setRevealer(std::move(revealer));
}

void FolderListView::setTextColours(FolderTable::ColourOf label, FolderTable::ColourOf secondary)
{
    m_table->setTextColours(label, secondary);
}

void FolderListView::setSelectionColours(FolderTable::ColourOf band, FolderTable::ColourOf handle)
{
    m_table->setSelectionColours(band, handle);
}

void FolderListView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_table->setGeometry(rect());
    m_controller->widthChanged(event->size().width());
}
