#pragma once

#include "resizegrip.h"

#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

class Settings;
class WindowButton;

// The player's one window: frameless, with the content (the player view) filling it, title
// row included, and the window's own controls laid over the content's title row: close,
// minimise and menu buttons at the left (the Menu key and Shift+F10 open the menu too). A drag in
// the title row that no view takes moves the window; a right click there opens the menu; the edges
// resize (the top and bottom ones only while the height is adjustable). It paints its backdrop: the
// background colour, translucent where a compositor blends windows and opaque where none runs.
//
// The size rules belong to the owner (WindowSizer): it sets the minimum and maximum sizes and a
// constraint for proposed sizes, and listens to resized() and resizeDragEnded(). The frame
// (position and size) is kept in the settings under a name and written after every move or resize.
//
// Geometry in device-independent pixels from the window's top-left corner. GUI thread only.
class PlayerWindow : public QWidget {
    Q_OBJECT

public:
    // Left of the title (Layout::titleLeading): three buttons centred in the title row.
    static constexpr int firstButtonCentreX = 24;
    static constexpr int buttonSpacing = 24;
    // Width of the invisible resize strips along the edges.
    static constexpr int gripThickness = 4;
    // Opacity of the backdrop where a compositor runs.
    static constexpr double backdropOpacity = 0.82;

    explicit PlayerWindow(QWidget* parent = nullptr);
    ~PlayerWindow() override;

    // Replaces the content (the window takes it over and deletes the old one).
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    WindowButton* closeButton() const { return m_closeButton; }
    WindowButton* minimiseButton() const { return m_minimiseButton; }
    WindowButton* menuButton() const { return m_menuButton; }
    // Shown by the menu button and a right click in the title row; not owned.
    void setMenu(QMenu* menu) { m_menu = menu; }
    QMenu* menu() const { return m_menu; }
    // Opens the menu under the menu button, as the button, the Menu key and Shift+F10 do.
    void showMenuUnderButton();

    // Whether the top and bottom edges resize.
    void setHeightAdjustable(bool adjustable);
    bool isHeightAdjustable() const { return m_heightAdjustable; }
    // Applied to the sizes a drag proposes where the window resizes itself.
    void setResizeConstraint(ResizeGrip::Constraint constraint);
    // The grip on exactly these edges; null when there is none.
    ResizeGrip* grip(Qt::Edges edges) const;

    // Frame height minus content height: what a window manager adds above and below.
    int chromeHeight() const;

    // Restores the frame stored under name in settings, if any lies on a screen, and from now
    // on writes the frame there after every move or resize (coalesced) and when hidden. On
    // Wayland, where no client may place its window or learn its place, only the size is
    // restored and written (the stored place stays).
    void setFrameAutosaveName(const QString& name, Settings* settings);
    void saveFrame();

    // True where windows are blended by a compositor (always on Wayland; on X11 when a
    // compositing manager owns the screen's selection; never on the offscreen platform).
    bool hasCompositor() const { return m_compositor; }
    static bool compositorRunning();

    // The title row is Layout::titlebarHeight high.
    bool isInTitleRow(const QPoint& position) const;

Q_SIGNALS:
    // After every change of the window's size.
    void resized();
    // A resize grip was let go (see ResizeGrip::released()).
    void resizeDragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void layoutOverlay();
    void updateCompositor();
    void showMenu(const QPoint& globalPosition);

    QPointer<QWidget> m_content;
    WindowButton* m_closeButton = nullptr;
    WindowButton* m_minimiseButton = nullptr;
    WindowButton* m_menuButton = nullptr;
    // Left, right, top, bottom, then the four corners.
    std::array<ResizeGrip*, 8> m_grips{};
    QPointer<QMenu> m_menu;
    bool m_heightAdjustable = false;
    bool m_compositor = false;

    // A title-row press that may become a move.
    bool m_movePressed = false;
    bool m_manualMove = false;
    QPoint m_pressPosition;

    Settings* m_frameSettings = nullptr;
    QString m_frameName;
    QTimer m_saveFrameTimer;
};
