/*
 * Strips the focus flag from each cell's style option and leaves its selection state alone.
 */
#include "folderrowdelegate.h"

void FolderRowDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
}
