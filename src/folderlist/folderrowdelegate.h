#pragma once

#include <QStyledItemDelegate>

// Paints the folder list's cells as whole rows: the selected row is one band of highlight, with
// no focus frame around the current cell (the table selects rows, never cells). GUI thread.
class FolderRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
