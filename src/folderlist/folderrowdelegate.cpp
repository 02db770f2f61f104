#include "folderrowdelegate.h"

#include "foldertablemodel.h"
#include "ratingstars.h"

#include <QApplication>
#include <QPainter>

void FolderRowDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
}

void FolderRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    const auto* model = qobject_cast<const FolderTableModel*>(index.model());
    if (!model || index.column() != FolderTableModel::RatingColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The cell's ground and highlight as the others have them; the stars instead of the text.
    cell.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    const QColor colour = cell.palette.color(
        (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text);
    RatingStars::paint(*painter, QRectF(cell.rect).adjusted(textMargin, 0, -textMargin, 0),
                       model->rating(index.row()), colour, true);
}
