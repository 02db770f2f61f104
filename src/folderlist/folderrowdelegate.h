#pragma once

#include <QStyledItemDelegate>

// Paints the folder list's cells as whole rows: the selected row is one band of highlight, with
// no focus frame around the current cell (the table selects rows, never cells). A rating cell
// shows its rating as stars (RatingStars) in the cell's text colour, against its right edge.
// GUI thread.
class FolderRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Between a rating's stars and the cell's edges.
    static constexpr int textMargin = 5;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
