#pragma once

#include "folderlistcontroller.h"
#include "foldertable.h"

#include <QWidget>

class PlayerModel;

// The folder section's list: the table of the loaded file's folder, filling this widget, and
// the controller that ties it to the model. Made when the folder section appears and deleted
// with it; the new list fills, selects and focuses itself from the model's current values on
// the next turn of the event loop.
//
// GUI thread only. The model must outlive the view.
class FolderListView : public QWidget {
    Q_OBJECT

public:
    explicit FolderListView(PlayerModel* model, QWidget* parent = nullptr);
    ~FolderListView() override;

    FolderTable* table() const { return m_table; }
    FolderListController* controller() const { return m_controller; }

    // How files are revealed (double click, the context menu); none by default.
    void setRevealer(FolderListController::Revealer revealer);
    // See FolderTable::setTextColours().
    void setTextColours(FolderTable::ColourOf label, FolderTable::ColourOf secondary);
    // See FolderTable::setSelectionColours().
    void setSelectionColours(FolderTable::ColourOf band, FolderTable::ColourOf handle);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    FolderTable* m_table = nullptr;
    FolderListController* m_controller = nullptr;
};
