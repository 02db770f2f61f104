#pragma once

#include "smoothscrollview.h"

#include <QColor>

#include <functional>

class FolderTableModel;
class QDrag;
class ThinScrollBar;

// The folder list's table: four columns without header or grid, rows 24 pixels high, one row
// selected at most, names elided in the middle, a transparent ground, eased wheel scrolling.
// The name column takes the width the others leave (at least 120 pixels); format and length
// are 58 wide, size 72. Rows are dragged out as files; the table takes no drops.
//
// It belongs to the window: the rows lie sideInset pixels in from its edges, so the names start
// where the waveform does (20 pixels in, with the cells' padding); the selected row is a
// rounded band in the selection colour; a ThinScrollBar in the right inset shows while the list
// scrolls; only whole rows show (the bottom keeps what is left over of the height), so a
// selection brought into view, which lines a row up with the top or the bottom, lands on whole
// rows and none is cut under the divider.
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
    static constexpr int sideInset = 12;
    static constexpr double bandRadius = 6;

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
    // The selected row's band and the scroll bar's handle. The defaults are the application
    // palette's highlight and the table's placeholder text.
    void setSelectionColours(ColourOf band, ColourOf handle);
    // The band of the selected row in viewport coordinates; empty without one in view.
    QRect selectionBand() const;
    ThinScrollBar* thinScrollBar() const { return m_scrollBar; }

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
    void paintEvent(QPaintEvent* event) override;

private:
    void updateColours();
    void layoutInsets();
    template <typename Handler> void asLeftMouse(QMouseEvent* event, Handler handler);

    FolderTableModel* m_folderModel = nullptr;
    DragLoop m_dragLoop;
    ColourOf m_label = nullptr;
    ColourOf m_secondary = nullptr;
    ColourOf m_band = nullptr;
    ColourOf m_handle = nullptr;
    QColor m_bandColour;
    ThinScrollBar* m_scrollBar = nullptr;
    bool m_handlingLeftMouse = false;
    bool m_releaseEndsDoubleClick = false;
    int m_pressedRow = -1;
};
