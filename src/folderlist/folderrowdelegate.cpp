/*
 * Draws one cell's text from what the model's roles give, falling back to the style option's font
 * and palette and to left alignment where a role has no value.
 */
#include "folderrowdelegate.h"

#include <QAbstractItemModel>
#include <QFontMetricsF>
#include <QPainter>

void FolderRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    const int columns = index.model() ? index.model()->columnCount(index.parent()) : 1;
    const bool first = index.column() == 0;
    const bool last = index.column() == columns - 1;
    // A 58 pixel cell between two others loses 4 pixels each side and keeps 50 for its text. The
    // elision below measures against this padded width, not the cell's.
    const QRectF box =
        QRectF(option.rect)
            .adjusted(first ? endPadding : innerPadding, 0, last ? -endPadding : -innerPadding, 0);
    const QVariant font = index.data(Qt::FontRole);
    const QFont textFont = font.isValid() ? font.value<QFont>() : option.font;
    const QVariant colour = index.data(Qt::ForegroundRole);
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    const QString text = QFontMetricsF(textFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                            option.textElideMode, box.width());
    // The painter is shared with the cells painted after this one, so its font and pen are put
    // back.
    painter->save();
    painter->setFont(textFont);
    painter->setPen(colour.isValid() ? colour.value<QColor>()
                                     : option.palette.color(QPalette::Text));
    painter->drawText(box,
                      alignment.isValid() ? alignment.toInt() | Qt::TextSingleLine
                                          : Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      text);
    painter->restore();
}
