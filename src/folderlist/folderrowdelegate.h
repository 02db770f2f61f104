#pragma once

#include <QStyledItemDelegate>

// Paints the folder list's cells as parts of whole rows: the text only, in the model's font,
// colour and alignment, elided in the middle, padded so that the names start 8 pixels into the
// row and the last column ends 8 pixels before its end. The table paints the selected row's
// band itself; there is no focus frame around the current cell (the table selects rows, never
// cells). GUI thread.
class FolderRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Inside the row's ends; between columns half of it each side.
    static constexpr int endPadding = 8;
    static constexpr int innerPadding = 4;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
