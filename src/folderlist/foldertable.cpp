/*
 * Shows a FolderTableModel as whole rows and turns raw input into row signals. Mouse events pass
 * through asLeftMouse(), which marks them for the time the base class handles them, and a press,
 * its release and a double click share m_pressedRow and m_releaseEndsDoubleClick to decide what
 * counts as a click. A resize sets the margins first and the columns after. Colours are worked out
 * in updateColours() from the palette, then stored here, in the scroll bar and in the model, and
 * paintEvent() puts the band under the cells.
 */
#include "foldertable.h"

#include "folderrowdelegate.h"
#include "foldertablemodel.h"
#include "thinscrollbar.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>

FolderTable::FolderTable(QWidget* parent) : SmoothScrollView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The classic bar stays hidden and drives the thin one over the right inset.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Must exist before setPalette() below: that sends a palette change at once, and changeEvent()
    // then calls updateColours(), which uses the bar. layoutInsets() needs it too.
    m_scrollBar = new ThinScrollBar(verticalScrollBar(), this);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setAcceptDrops(false);
    setDefaultDropAction(Qt::CopyAction);

    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(false);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fixedRowHeight);

    // The window's backdrop shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    // The style's selection fill under each row: the table paints its own band instead.
    clear.setColor(QPalette::Highlight, Qt::transparent);
    // Text and PlaceholderText keep their colours in this palette, since updateColours() reads its
    // defaults from them.
    setPalette(clear);
    setAccessibleName(tr("folder list"));
    setItemDelegate(new FolderRowDelegate(this));
    layoutInsets();

    // Qt's loop ends the drag on Escape, without an operation.
    m_dragLoop = [](QDrag& drag, Qt::DropActions offered) {
        return drag.exec(offered, Qt::CopyAction);
    };
}

FolderTable::~FolderTable() = default;

void FolderTable::setFolderModel(FolderTableModel* model)
{
    // Set ahead of updateColours(), which passes the colours on only when there is a model to take
    // them.
    m_folderModel = model;
    setModel(model);
    updateColours();
    layoutColumns();
}

void FolderTable::setDragLoop(DragLoop loop)
{
    m_dragLoop = std::move(loop);
}

void FolderTable::setTextColours(ColourOf label, ColourOf secondary)
{
    m_label = label;
    m_secondary = secondary;
    updateColours();
}

void FolderTable::setSelectionColours(ColourOf band, ColourOf handle)
{
    m_band = band;
    m_handle = handle;
    updateColours();
}

void FolderTable::updateColours()
{
    const QPalette colours = palette();
    // The default comes from the application's palette because the constructor made this table's
    // own Highlight transparent.
    m_bandColour = m_band ? m_band(colours) : QGuiApplication::palette().color(QPalette::Highlight);
    m_scrollBar->setColour(m_handle ? m_handle(colours) : colours.color(QPalette::PlaceholderText));
    viewport()->update();
    if (!m_folderModel)
        return;
    m_folderModel->setColours(m_label ? m_label(colours) : colours.color(QPalette::Text),
                              m_secondary ? m_secondary(colours)
                                          : colours.color(QPalette::PlaceholderText));
    // The model's setColours() announces no change, so this update is what brings the new text
    // colours to the screen.
    viewport()->update();
}

void FolderTable::layoutColumns()
{
    // A resize can arrive before setFolderModel(); there are no columns to size then.
    if (!model())
        return;
    int fixed = lengthWidth + sizeWidth;
    if (!isColumnHidden(FolderTableModel::FormatColumn))
        fixed += formatWidth;
    const int name = std::max(minimumNameWidth, viewport()->width() - fixed);
    const int widths[] = {name, formatWidth, lengthWidth, sizeWidth};
    for (int column = 0; column < FolderTableModel::ColumnCount; ++column) {
        if (columnWidth(column) != widths[column] && !isColumnHidden(column))
            setColumnWidth(column, widths[column]);
    }
}

template <typename Handler> void FolderTable::asLeftMouse(QMouseEvent* event, Handler handler)
{
    // A press or release names its button in button(), while a move has none there and shows the
    // held ones in buttons(). On the release itself buttons() no longer holds the left one, so
    // both are asked.
    const bool left = event->button() == Qt::LeftButton || (event->buttons() & Qt::LeftButton) != 0;
    // The earlier value is put back instead of false, so an event handled inside another one does
    // not end the outer one's mark.
    const bool before = m_handlingLeftMouse;
    m_handlingLeftMouse = left;
    handler();
    m_handlingLeftMouse = before;
}

void FolderTable::mousePressEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint().y());
    // Noted before the return below, so a press on empty ground stores −1 and a release over a row
    // then does not count as a click on it.
    if (event->button() == Qt::LeftButton)
        m_pressedRow = row;
    // Qt clears the selection for a press on no row; the selected row stays the current file.
    if (row < 0) {
        event->accept();
        return;
    }
    asLeftMouse(event, [&] { SmoothScrollView::mousePressEvent(event); });
}

// The base class starts a drag from within this call, so the left mouse mark stays set while the
// drag loop runs.
void FolderTable::mouseMoveEvent(QMouseEvent* event)
{
    asLeftMouse(event, [&] { SmoothScrollView::mouseMoveEvent(event); });
}

void FolderTable::mouseReleaseEvent(QMouseEvent* event)
{
    // Read and cleared at once: the mark set by a double click covers a single release, and the
    // next click reports again.
    const bool endsDoubleClick = m_releaseEndsDoubleClick;
    m_releaseEndsDoubleClick = false;
    // Looked up before the base class handles the release, because its signals may lead to rows
    // being moved or removed.
    const int row = rowAt(event->position().toPoint().y());
    asLeftMouse(event, [&] { SmoothScrollView::mouseReleaseEvent(event); });
    if (event->button() != Qt::LeftButton || endsDoubleClick)
        return;
    // Released on another row than pressed: no row was clicked.
    Q_EMIT rowClicked(row == m_pressedRow ? row : -1);
}

void FolderTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    asLeftMouse(event, [&] { SmoothScrollView::mouseDoubleClickEvent(event); });
    if (event->button() != Qt::LeftButton)
        return;
    // Qt sends press, release, double click, release. The first release has already emitted
    // rowClicked(); this mark keeps the last one from emitting it again.
    m_releaseEndsDoubleClick = true;
    Q_EMIT rowDoubleClicked(rowAt(event->position().toPoint().y()));
}

QModelIndex FolderTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Rows are all there is to move between (a table's Home and End would change columns).
    if ((action == MoveHome || action == MoveEnd) && model()) {
        const int rows = model()->rowCount(rootIndex());
        if (rows == 0)
            return {};
        // Without a current cell the column is −1, which would make an invalid index, so column 0
        // is taken. With 10 rows, End gives row 9 in the current column.
        const int column = std::max(0, currentIndex().column());
        return model()->index(action == MoveHome ? 0 : rows - 1, column, rootIndex());
    }
    return SmoothScrollView::moveCursor(action, modifiers);
}

void FolderTable::contextMenuEvent(QContextMenuEvent* event)
{
    // In the viewport's coordinates, like every mouse event of a scroll area.
    const int row = event->reason() == QContextMenuEvent::Mouse ? rowAt(event->pos().y()) : -1;
    // Accepted so that the event does not travel on to the parent widget.
    event->accept();
    Q_EMIT contextMenuRequested(row, event->globalPos());
}

void FolderTable::startDrag(Qt::DropActions)
{
    if (!m_folderModel || !selectionModel())
        return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    QMimeData* data = m_folderModel->mimeData(rows);
    // mimeData() gives null for an empty selection, so past this check rows.first() exists. The
    // returns all lie before dragStarted(), so each start is followed by one dragFinished().
    if (!data)
        return;
    // A drag ends the click that began it; its release never reaches the table.
    m_pressedRow = -1;
    // The union of the row's cells, cut to what is in view. A hidden column adds an empty
    // rectangle, and a row scrolled out of sight leaves the drag without a picture.
    QRect area;
    for (int column = 0; column < FolderTableModel::ColumnCount; ++column)
        area |= visualRect(m_folderModel->index(rows.first().row(), column));
    area &= viewport()->rect();

    // Owned by the table; Qt's drag loop deletes it when it ends.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (!area.isEmpty()) {
        drag->setPixmap(viewport()->grab(area));
        // Keeps the picture under the pointer where it was grabbed: with the row's corner at (0,
        // 48) and the pointer at (30, 60), the hot spot is (30, 12).
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - area.topLeft());
    }
    Q_EMIT dragStarted();
    const Qt::DropAction action =
        m_dragLoop ? m_dragLoop(*drag, m_folderModel->supportedDragActions()) : Qt::IgnoreAction;
    Q_EMIT dragFinished(action);
}

void FolderTable::resizeEvent(QResizeEvent* event)
{
    SmoothScrollView::resizeEvent(event);
    // Comes before the columns, whose widths are worked out from the viewport that these margins
    // leave.
    layoutInsets();
    layoutColumns();
}

void FolderTable::layoutInsets()
{
    // What is left of the height below the last whole row stays empty.
    const int spare = std::max(0, height()) % fixedRowHeight;
    const QMargins margins(sideInset, 0, sideInset, spare);
    // New margins can resize the viewport, which leads back into resizeEvent(); unchanged ones are
    // not set again, sparing that layout.
    if (viewportMargins() != margins)
        setViewportMargins(margins);
    m_scrollBar->setGeometry(width() - sideInset, 0, sideInset, height() - spare);
    m_scrollBar->raise();
}

QRect FolderTable::selectionBand() const
{
    if (!selectionModel())
        return {};
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    const int row = rows.first().row();
    // Spans the viewport's width, not just the columns. With the list at its top, row 3 gives y 72
    // and height 24. A row partly in view keeps its full band, so the rounding stays at the row's
    // real ends and not at the viewport's edge.
    const QRect band(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
    return band.intersects(viewport()->rect()) ? band : QRect();
}

void FolderTable::paintEvent(QPaintEvent* event)
{
    // Drawn first so that the text lands on top. The painter ends with this block, because the
    // base class opens its own on the viewport and a widget takes one painter at a time.
    if (const QRect band = selectionBand(); !band.isEmpty()) {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_bandColour);
        painter.drawRoundedRect(QRectF(band), bandRadius, bandRadius);
    }
    SmoothScrollView::paintEvent(event);
}

void FolderTable::changeEvent(QEvent* event)
{
    SmoothScrollView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        updateColours();
}
