#pragma once

#include "fileinfo.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class FolderTable;
class FolderTableModel;
class PlayerModel;
class QAction;
class QMenu;

// The rules of the folder list, between the player model and the table:
//
// - It follows six published properties of the model, each delivered queued, and once at
//   creation with the current value, so a new list is filled, selected and focused at once:
//   folderFiles (the rows, one reset or one row removed or inserted, then syncSelection),
//   fileInfo (the format, length and size cells only), loudness (the rows' tooltips), ratings
//   (the rating cells), url (syncSelection) and showFolder (true: the table takes keyboard
//   focus on the next turn of the event loop).
// - syncSelection: the row of the model's url (compared by standardized path) is selected and
//   scrolled into view; none when there is no url or it is not listed. Its own selection
//   changes open nothing (updatingSelection).
// - A selection change made by anyone else (a click, a key, an accessibility client) opens the
//   newly selected row's file, unless it is the file already loaded. clickOpenedFile records
//   that a left mouse button made it, so that the click ending there does not also restart.
// - A left click that ends on the loaded file's row, and did not just open it, restarts it.
// - A double click, or the context menu's "show in file manager", reveals the clicked row's
//   file, or the selected row's when no row was clicked.
// - Narrower than 460 pixels the format column is hidden, from 460 on shown. The rating column
//   shows from 520 pixels on, while a file of the list is rated.
// - A drag that a destination took (any operation) refreshes the folder half a second later:
//   a file moved away leaves the list. A cancelled or refused drag changes nothing.
// Any row index outside the rows (a stale click, selection or drag) is ignored.
//
// GUI thread only. The model must outlive the controller; the table is the controller's
// parent, so the two go together. Delayed work does nothing once the controller is gone.
class FolderListController : public QObject {
    Q_OBJECT

public:
    // Reveals one file in the file manager.
    using Revealer = std::function<void(const QUrl& file)>;

    // Below this width (pixels) the format column is hidden.
    static constexpr int formatColumnMinimumWidth = 460;
    // Below this width (pixels) the rating column is hidden.
    static constexpr int ratingColumnMinimumWidth = 520;
    // How long after a completed drag the folder is scanned again.
    static constexpr int refreshAfterDragMilliseconds = 500;

    FolderListController(PlayerModel* model, FolderTable* table);
    ~FolderListController() override;

    FolderTableModel* tableModel() const { return m_tableModel; }
    FolderTable* table() const { return m_table; }
    // The table's context menu: its one item reveals the row under the pointer.
    QMenu* contextMenu() const { return m_menu; }
    QAction* revealAction() const { return m_revealAction; }

    void setRevealer(Revealer revealer);

    // The table's width changed to this many pixels.
    void widthChanged(int width);

    bool updatingSelection() const { return m_updatingSelection; }
    bool clickOpenedFile() const { return m_clickOpenedFile; }

private:
    void setFiles(const QList<QUrl>& files);
    void setInfo(const QHash<QString, FileInfo>& info);
    void setRatings(const QHash<QString, int>& ratings);
    // Shows or hides a column by the rule; true when that changed it.
    bool showColumn(int column, bool shown);
    bool ratingColumnWanted() const;
    void showFolderChanged(bool show);
    void syncSelection();
    void selectionChanged();
    void clicked(int row);
    void showClickedInFileManager(int clickedRow);
    void showContextMenu(int row, const QPoint& globalPosition);
    void dragFinished(Qt::DropAction action);
    int selectedRow() const;
    bool isLoaded(const QUrl& file) const;

    QPointer<PlayerModel> m_model;
    FolderTable* m_table = nullptr;
    FolderTableModel* m_tableModel = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_revealAction = nullptr;
    // The row under the pointer when the context menu opened; −1 for none.
    int m_menuRow = -1;
    Revealer m_revealer;
    bool m_updatingSelection = false;
    bool m_clickOpenedFile = false;
    int m_width = 0;
};
