#pragma once

#include "smoothscrollview.h"

#include <QColor>

#include <functional>

class FolderTableModel;
class QDrag;

// The folder list's table: five columns without header or grid, rows 24 pixels high, one row
// selected at most, names elided in the middle, a transparent ground, eased wheel scrolling.
// The name column takes the width the others leave (at least 120 pixels); format and length
// are 58 wide, size 72, rating 62. Rows are dragged out as files; the table takes no drops.
//
// It reports clicks as rows: rowClicked() when a left click ends (not the second click of a
// double click), rowDoubleClicked() on a left double click, with −1 where no row is under the
// pointer. Home and End go to the first and last row. isHandlingLeftMouse() tells a selection
// change made by the mouse from one made by the keyboard or an accessibility client.
//
// A drag runs through a drag loop (QDrag::exec by default, offering the model's drag
// operations, copy preferred); tests may drive it through setDragLoop(). GUI thread only.
class FolderTable : public SmoothScrollView {
    Q_OBJECT

public:
    static constexpr int fixedRowHeight = 24;
    static constexpr int minimumNameWidth = 120;
    static constexpr int formatWidth = 58;
    static constexpr int lengthWidth = 58;
    static constexpr int sizeWidth = 72;
    static constexpr int ratingWidth = 62;

    // Runs a drag offering these operations to its end and returns the operation the
    // destination took (IgnoreAction when it was cancelled or refused).
    using DragLoop = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions offered)>;
    // A colour worked out from the table's palette, on every palette or theme change.
    using ColourOf = QColor (*)(const QPalette&);

    explicit FolderTable(QWidget* parent = nullptr);
    ~FolderTable() override;

    // The table shows this model; not owned.
    void setFolderModel(FolderTableModel* model);
    FolderTableModel* folderModel() const { return m_folderModel; }

    void setDragLoop(DragLoop loop);
    // Text colours: label for names, secondary for the other cells. The defaults are the
    // palette's text and placeholder text.
    void setTextColours(ColourOf label, ColourOf secondary);

    bool isHandlingLeftMouse() const { return m_handlingLeftMouse; }
    // Sizes the columns to the current width; after columns are shown or hidden.
    void layoutColumns();

Q_SIGNALS:
    void rowClicked(int row);
    void rowDoubleClicked(int row);
    // The context menu is asked for at globalPosition: over row, or −1 when the pointer is over
    // no row or the keyboard asked.
    void contextMenuRequested(int row, const QPoint& globalPosition);
    // A drag of a row's file begins.
    void dragStarted();
    // The drag ended with this operation.
    void dragFinished(Qt::DropAction action);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateColours();
    template <typename Handler> void asLeftMouse(QMouseEvent* event, Handler handler);

    FolderTableModel* m_folderModel = nullptr;
    DragLoop m_dragLoop;
    ColourOf m_label = nullptr;
    ColourOf m_secondary = nullptr;
    bool m_handlingLeftMouse = false;
    bool m_releaseEndsDoubleClick = false;
    int m_pressedRow = -1;
};
