/*
 * Keeps the folder table in step with the player model and turns what the user does in the table
 * into opening, restarting, revealing or rescanning. Model signals arrive queued and end in the
 * table model, the column visibility or the selection. Table signals come back through the
 * selection and click handlers. Two flags join these paths: one marks selection changes made here,
 * the other a file opened by the mouse press whose click is still to come.
 */
#include "folderlistcontroller.h"

#include "foldertable.h"
#include "foldertablemodel.h"

#include "playermodel.h"
#include "standardizedurl.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>

#include <algorithm>

FolderListController::FolderListController(PlayerModel* model, FolderTable* table)
    : QObject(table), m_model(model), m_table(table), m_tableModel(new FolderTableModel(this))
{
    table->setFolderModel(m_tableModel);
    // Until a file of the list is rated.
    table->setColumnHidden(FolderTableModel::RatingColumn, true);
    // A Qt view gets its selection model along with its model, so this has to follow
    // setFolderModel.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FolderListController::selectionChanged);
    connect(table, &FolderTable::rowClicked, this, &FolderListController::clicked);
    connect(table, &FolderTable::rowDoubleClicked, this,
            &FolderListController::showClickedInFileManager);
    // Drops the mark left by the press, so that it cannot swallow the restart of a later click.
    connect(table, &FolderTable::dragStarted, this, [this] { m_clickOpenedFile = false; });
    connect(table, &FolderTable::dragFinished, this, &FolderListController::dragFinished);

    m_menu = new QMenu(table);
    m_revealAction = m_menu->addAction(tr("show in file manager"));
    connect(m_revealAction, &QAction::triggered, this,
            [this] { showClickedInFileManager(m_menuRow); });
    connect(table, &FolderTable::contextMenuRequested, this,
            &FolderListController::showContextMenu);

    // Like subscriptions that start with the current value: queued, in this order.
    connect(model, &PlayerModel::folderFilesChanged, this, &FolderListController::setFiles,
            Qt::QueuedConnection);
    connect(model, &PlayerModel::fileInfoChanged, this, &FolderListController::setInfo,
            Qt::QueuedConnection);
    connect(model, &PlayerModel::loudnessChanged, m_tableModel, &FolderTableModel::setLoudness,
            Qt::QueuedConnection);
    connect(model, &PlayerModel::ratingsChanged, this, &FolderListController::setRatings,
            Qt::QueuedConnection);
    connect(model, &PlayerModel::urlChanged, this, &FolderListController::syncSelection,
            Qt::QueuedConnection);
    connect(model, &PlayerModel::showFolderChanged, this, &FolderListController::showFolderChanged,
            Qt::QueuedConnection);
    // Queued like the signals, so the first fill runs from the event loop, after the constructor
    // has returned. The rows go in first because the rating column and the selection are both
    // looked up among them.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_model)
                return;
            setFiles(m_model->folderFiles());
            setInfo(m_model->fileInfo());
            m_tableModel->setLoudness(m_model->loudness());
            setRatings(m_model->ratings());
            syncSelection();
            showFolderChanged(m_model->showFolder());
        },
        Qt::QueuedConnection);
}

FolderListController::~FolderListController() = default;

void FolderListController::setRevealer(Revealer revealer)
{
    m_revealer = std::move(revealer);
}

void FolderListController::setFiles(const QList<QUrl>& files)
{
    // A row removed or inserted moves the selection along with the rows: that opens nothing.
    m_updatingSelection = true;
    m_tableModel->setFiles(files);
    m_updatingSelection = false;
    // Which ratings count depends on the rows, so a new list can show or hide the column even when
    // no rating changed.
    if (showColumn(FolderTableModel::RatingColumn, ratingColumnWanted()))
        m_table->layoutColumns();
    // Comes after the flag is cleared above, since syncSelection sets and clears the same flag
    // itself.
    syncSelection();
}

void FolderListController::setRatings(const QHash<QString, int>& ratings)
{
    m_tableModel->setRatings(ratings);
    if (showColumn(FolderTableModel::RatingColumn, ratingColumnWanted()))
        m_table->layoutColumns();
}

// The width is 0 until widthChanged is first called, so the column stays hidden until then.
// Ratings may include files outside the list; one key that has a row is enough.
bool FolderListController::ratingColumnWanted() const
{
    if (m_width < ratingColumnMinimumWidth)
        return false;
    const QHash<QString, int>& ratings = m_tableModel->ratings();
    return std::any_of(ratings.keyBegin(), ratings.keyEnd(),
                       [&](const QString& key) { return m_tableModel->rowOf(key) >= 0; });
}

bool FolderListController::showColumn(int column, bool shown)
{
    // Hidden and shown are opposites, so unequal values mean the column is already as wanted:
    // hidden false and shown true needs no change. Callers lay out the columns only after a real
    // change.
    if (m_table->isColumnHidden(column) != shown)
        return false;
    m_table->setColumnHidden(column, !shown);
    return true;
}

void FolderListController::setInfo(const QHash<QString, FileInfo>& info)
{
    m_tableModel->setInfo(info);
}

void FolderListController::showFolderChanged(bool show)
{
    if (!show)
        return;
    QPointer<FolderTable> table = m_table;
    QTimer::singleShot(0, this, [table] {
        if (table)
            table->setFocus(Qt::OtherFocusReason);
    });
}

// The selection model emits its signals during these calls, so the flag must stay set until the
// last of them; otherwise following the model's url would count as a user's choice.
void FolderListController::syncSelection()
{
    QItemSelectionModel* selection = m_table->selectionModel();
    m_updatingSelection = true;
    const int row = m_model && !m_model->url().isEmpty()
                        ? m_tableModel->rowOf(standardizedPath(m_model->url()))
                        : -1;
    if (row < 0) {
        selection->clearSelection();
    } else {
        const QModelIndex index = m_tableModel->index(row, FolderTableModel::NameColumn);
        selection->setCurrentIndex(index,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_table->scrollTo(index);
    }
    m_updatingSelection = false;
}

// Gives the first selected row, or -1 when there is none, which the table model's file lookup
// answers with no file.
int FolderListController::selectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Both sides are standardized, so two spellings of one path count as the same file.
bool FolderListController::isLoaded(const QUrl& file) const
{
    return m_model && !m_model->url().isEmpty() &&
           standardizedPath(m_model->url()) == standardizedPath(file);
}

void FolderListController::selectionChanged()
{
    if (m_updatingSelection || !m_model)
        return;
    const std::optional<QUrl> file = m_tableModel->file(selectedRow());
    if (!file || isLoaded(*file))
        return;
    // Assigned on each opening, so one made by keyboard leaves it false and the next click on that
    // row restarts the file.
    m_clickOpenedFile = m_table->isHandlingLeftMouse();
    m_model->open(*file);
}

// Pressing on another row opens its file and sets the flag, so the click that ends the press only
// clears it. A second click there changes no selection, finds the flag false and restarts the
// file.
void FolderListController::clicked(int row)
{
    if (!m_clickOpenedFile && m_model) {
        const std::optional<QUrl> file = m_tableModel->file(row);
        if (file && isLoaded(*file))
            m_model->restart();
    }
    m_clickOpenedFile = false;
}

void FolderListController::showClickedInFileManager(int clickedRow)
{
    const int row = clickedRow >= 0 ? clickedRow : selectedRow();
    const std::optional<QUrl> file = m_tableModel->file(row);
    if (file && m_revealer)
        m_revealer(*file);
}

void FolderListController::showContextMenu(int row, const QPoint& globalPosition)
{
    // The popup returns at once and the action fires later, so the row is kept here for it.
    m_menuRow = row;
    m_menu->popup(globalPosition);
}

void FolderListController::widthChanged(int width)
{
    m_width = width;
    const bool format =
        showColumn(FolderTableModel::FormatColumn, width >= formatColumnMinimumWidth);
    // Both columns are updated before the test, so neither is skipped and one layout serves both.
    // At 500 pixels the format column shows and the rating column does not.
    const bool rating = showColumn(FolderTableModel::RatingColumn, ratingColumnWanted());
    if (format || rating)
        m_table->layoutColumns();
}

void FolderListController::dragFinished(Qt::DropAction action)
{
    if (action == Qt::IgnoreAction)
        return;
    // The timer is dropped if the controller goes first; the guarded pointer covers the model
    // going first.
    QPointer<PlayerModel> model = m_model;
    QTimer::singleShot(refreshAfterDragMilliseconds, this, [model] {
        if (model)
            model->refreshFolder();
    });
}
