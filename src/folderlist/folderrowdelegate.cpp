#include "folderrowdelegate.h"

#include "foldertablemodel.h"
#include "ratingstars.h"

#include <QAbstractItemModel>
#include <QFontMetricsF>
#include <QPainter>
#include <QTableView>

namespace {

// The rightmost column the view shows: the one that ends the row.
int lastShownColumn(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    int column = index.model() ? index.model()->columnCount(index.parent()) - 1 : 0;
    if (const auto* table = qobject_cast<const QTableView*>(option.widget)) {
        while (column > 0 && table->isColumnHidden(column))
            --column;
    }
    return column;
}

} // namespace

void FolderRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    const bool first = index.column() == 0;
    const bool last = index.column() == lastShownColumn(option, index);
    const QRectF box =
        QRectF(option.rect)
            .adjusted(first ? endPadding : innerPadding, 0, last ? -endPadding : -innerPadding, 0);
    const QVariant colour = index.data(Qt::ForegroundRole);
    const QColor pen =
        colour.isValid() ? colour.value<QColor>() : option.palette.color(QPalette::Text);
    const auto* folder = qobject_cast<const FolderTableModel*>(index.model());
    if (folder && index.column() == FolderTableModel::RatingColumn) {
        RatingStars::paint(*painter, box, folder->rating(index.row()), pen, true);
        return;
    }
    const QVariant font = index.data(Qt::FontRole);
    const QFont textFont = font.isValid() ? font.value<QFont>() : option.font;
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    const QString text = QFontMetricsF(textFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                            option.textElideMode, box.width());
    painter->save();
    painter->setFont(textFont);
    painter->setPen(pen);
    painter->drawText(box,
                      alignment.isValid() ? alignment.toInt() | Qt::TextSingleLine
                                          : Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      text);
    painter->restore();
}
