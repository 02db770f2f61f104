#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class EmptyState;
class FolderChevron;
class MarqueeTitle;
class PlayerModel;
class QFrame;
class WaveformView;

// The whole content of the player window, title row included: the player area (the empty
// state without a file, the waveform and the folder chevron with one), the folder section
// below it while the folder list is shown, the scrolling title in the title row, and the
// drop target for files. It reads the model and calls its operations; it never sizes the
// window, it fills whatever it is given (at least 380 wide).
//
// Geometry in device-independent pixels from the view's top-left corner:
// - player area: 0 … Layout::playerHeight (122), full width;
// - title row: 0 … Layout::titlebarHeight (52); the title spans x = Layout::titleLeading (92)
//   to width − (model controlsWidth + 6). The title takes no mouse events. The shell lays its
//   window buttons (left of 92) and title-bar controls (the right controlsWidth) over it.
// - folder section (showFolder on and a file loaded): a divider at y = 122, then folderArea()
//   taking the remaining height, filled by the folder list that the shell's factory makes.
//   The list is made each time the section appears and deleted when it goes.
//
// Keyboard focus: the empty state, the waveform and the chevron take it from Tab, with a focus
// ring. Focus in the part that goes when a file is loaded or unloaded moves to the one that
// comes (the waveform, or the empty state), and focus in a folder list that goes moves to the
// waveform.
//
// Drops: files dragged from other applications; a drag that starts in this application (a
// row of the folder list) is refused.
//
// Mouse: a click anywhere in the empty state's player area emits openRequested(). A press in
// the title row that turns into a drag there starts a system move of the window instead.
// With a file loaded, presses in the title row reach no view and propagate to the parent
// widget, where the shell may move the window.
//
// GUI thread only. The model must outlive the view.
class PlayerView : public QWidget {
    Q_OBJECT

public:
    // Makes the folder list as a child of parent (the folder area).
    using FolderListFactory = std::function<QWidget*(QWidget* parent)>;

    explicit PlayerView(PlayerModel* model, QWidget* parent = nullptr);
    ~PlayerView() override;

    // The named parts; exposed for the shell and for tests.
    QWidget* emptyState() const;
    QWidget* player() const;
    WaveformView* waveform() const { return m_waveform; }
    FolderChevron* chevron() const { return m_chevron; }
    MarqueeTitle* title() const { return m_title; }
    QFrame* divider() const { return m_divider; }
    // The area under the divider that the folder list fills.
    QWidget* folderArea() const { return m_folderArea; }
    // The folder list while the folder section is present; null otherwise or without a
    // factory.
    QWidget* folderList() const { return m_folderList; }
    // Without a factory the folder area stays empty. Makes the list at once when the section
    // is present.
    void setFolderListFactory(FolderListFactory factory);
    // True while a drag carrying a file URL is over the view.
    bool isDropTargeted() const { return m_dropTargeted; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // The empty state was clicked: the shell shows its open dialog.
    void openRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void syncToModel();
    void layoutChildren();
    void updateDivider();
    void setDropTargeted(bool targeted);
    void updateFolderList(bool present);
    void removeFolderList();

    QPointer<PlayerModel> m_model;
    EmptyState* m_emptyState = nullptr;
    QWidget* m_player = nullptr;
    WaveformView* m_waveform = nullptr;
    FolderChevron* m_chevron = nullptr;
    QFrame* m_divider = nullptr;
    QWidget* m_folderArea = nullptr;
    FolderListFactory m_folderListFactory;
    QPointer<QWidget> m_folderList;
    MarqueeTitle* m_title = nullptr;
    QWidget* m_dropHighlight = nullptr;
    bool m_dropTargeted = false;
};
