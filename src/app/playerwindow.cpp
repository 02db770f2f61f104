/*
 * Runs a frameless, translucent window by hand: it paints the backdrop, lays buttons and resize
 * grips over the content, moves itself on title-row drags and remembers its frame. New content, a
 * resize and a change of height adjustability all pass through layoutOverlay(), which puts the
 * controls back on top. Moves and resizes only restart a single-shot timer; saveFrame() writes
 * when it fires, or on hiding if it is still running. The compositor state is cached in
 * m_compositor, refreshed on construction, show and activation changes, and read by paintEvent()
 * to choose the opacity.
 */
#include "playerwindow.h"

#include "windowbutton.h"

#include "layout.h"
#include "palette.h"
#include "settings.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

#if TOLVANE_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include <cstdlib>
#include <memory>

namespace {
// Frames are written this long after the last move or resize, not for every step of a drag.
constexpr int saveFrameDelayMs = 300;

// Indexes both gripEdges and m_grips, so all of them must keep the same order.
enum GripIndex { Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

constexpr std::array<Qt::Edges::Int, 8> gripEdges{
    Qt::LeftEdge,
    Qt::RightEdge,
    Qt::TopEdge,
    Qt::BottomEdge,
    Qt::TopEdge | Qt::LeftEdge,
    Qt::TopEdge | Qt::RightEdge,
    Qt::BottomEdge | Qt::LeftEdge,
    Qt::BottomEdge | Qt::RightEdge,
};

#if TOLVANE_HAVE_XCB
// xcb hands every reply over to the caller, to be released with free().
struct FreeDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using XcbReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

bool x11CompositorRunning()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        // The 1 means "only if it exists": a name nobody has interned comes back as atom 0 instead
        // of being created. Asking for the owner of atom 0 is an X error, so that reply is null
        // and the loop goes on to the next screen.
        const XcbReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr));
        if (!atom)
            continue;
        const XcbReplyPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
        if (owner && owner->owner != XCB_NONE)
            return true;
    }
    return false;
}
#endif
} // namespace

PlayerWindow::PlayerWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    // Must be set before the native window exists: it asks for a visual with alpha.
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, move events arrive only while a button is held, which is all that dragging
    // needs.
    setMouseTracking(false);

    m_closeButton = new WindowButton(WindowButton::Kind::Close, this);
    m_minimiseButton = new WindowButton(WindowButton::Kind::Minimise, this);
    m_menuButton = new WindowButton(WindowButton::Kind::Menu, this);
    connect(m_closeButton, &QAbstractButton::clicked, this, &QWidget::close);
    connect(m_minimiseButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_menuButton, &QAbstractButton::clicked, this, &PlayerWindow::showMenuUnderButton);

    // The keyboard's way into the menu, as elsewhere on the desktop.
    auto* menuKey = new QAction(this);
    menuKey->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
    menuKey->setShortcutContext(Qt::WindowShortcut);
    connect(menuKey, &QAction::triggered, this, &PlayerWindow::showMenuUnderButton);
    addAction(menuKey);

    for (std::size_t i = 0; i < m_grips.size(); ++i) {
        m_grips[i] = new ResizeGrip(Qt::Edges(gripEdges[i]), this);
        connect(m_grips[i], &ResizeGrip::released, this, &PlayerWindow::resizeDragEnded);
    }
    // Must follow the creation of the buttons and grips: it hides the six grips that touch the top
    // or bottom edge and lays out the whole overlay.
    setHeightAdjustable(false);

    m_saveFrameTimer.setSingleShot(true);
    m_saveFrameTimer.setInterval(saveFrameDelayMs);
    connect(&m_saveFrameTimer, &QTimer::timeout, this, &PlayerWindow::saveFrame);

    updateCompositor();
    layoutOverlay();
    QToolTip::setPalette(Palette::toolTipPalette(palette()));
}

PlayerWindow::~PlayerWindow() = default;

void PlayerWindow::setContent(QWidget* content)
{
    // Setting the same widget again must stop here, or the delete below would destroy the widget
    // being set.
    if (m_content == content)
        return;
    delete m_content;
    m_content = content;
    if (content) {
        content->setParent(this);
        content->setGeometry(rect());
        content->show();
    }
    // A newly parented child is stacked above its siblings and would cover the buttons and grips,
    // so they are raised again.
    layoutOverlay();
}

void PlayerWindow::setHeightAdjustable(bool adjustable)
{
    m_heightAdjustable = adjustable;
    for (int i : {Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight})
        m_grips[i]->setVisible(adjustable);
    layoutOverlay();
}

void PlayerWindow::setResizeConstraint(ResizeGrip::Constraint constraint)
{
    for (ResizeGrip* grip : m_grips)
        grip->setConstraint(constraint);
}

ResizeGrip* PlayerWindow::grip(Qt::Edges edges) const
{
    for (ResizeGrip* grip : m_grips) {
        // isHidden() rather than isVisible(): before the window is shown no grip is visible, yet
        // only those hidden explicitly are out of use.
        if (grip->edges() == edges && !grip->isHidden())
            return grip;
    }
    return nullptr;
}

int PlayerWindow::chromeHeight() const
{
    return frameGeometry().height() - geometry().height();
}

void PlayerWindow::setFrameAutosaveName(const QString& name, Settings* settings)
{
    m_frameName = name;
    m_frameSettings = settings;
    // A null settings pointer turns saving off, since the move and resize events test it before
    // starting the timer.
    if (!settings)
        return;
    const QRect frame = settings->value(name).toRect();
    if (!frame.isValid())
        return;
    bool onScreen = false;
    // One shared pixel is enough. A frame stored at x = 2000 on a second monitor meets nothing
    // once only a 1920-pixel-wide screen at x = 0 is left, so just its size is used.
    for (QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(frame);
    if (onScreen)
        setGeometry(frame);
    else
        resize(frame.size());
}

void PlayerWindow::saveFrame()
{
    // A direct call, as from hideEvent(), makes the pending timeout superfluous.
    m_saveFrameTimer.stop();
    if (!m_frameSettings || m_frameName.isEmpty() || isMinimized())
        return;
    // Taken without window manager borders, to match the setGeometry() that restores it;
    // frameGeometry() would add any borders again at each start.
    QRect frame = geometry();
    // Wayland tells no window where it is: the size is kept, the place an X11 session stored.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        const QRect stored = m_frameSettings->value(m_frameName).toRect();
        // Only the place changes: with 500 x 120 stored at (300, 200) and the window now 600 x
        // 120, 600 x 120 at (300, 200) is written.
        frame.moveTopLeft(stored.isValid() ? stored.topLeft() : QPoint());
    }
    m_frameSettings->setValue(m_frameName, frame);
}

bool PlayerWindow::compositorRunning()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
#if TOLVANE_HAVE_XCB
    if (platform == QLatin1String("xcb"))
        return x11CompositorRunning();
#endif
    return false;
}

bool PlayerWindow::isInTitleRow(const QPoint& position) const
{
    return position.y() >= 0 && position.y() < Layout::titlebarHeight;
}

void PlayerWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Source mode replaces the pixels, alpha included. Blending 0.82 over an earlier 0.82 would
    // give about 0.97 and lose the translucency.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Without a compositor the alpha channel is not blended but shown as it is (black).
    const QColor backdrop =
        Palette::withOpacity(Palette::background(palette()), m_compositor ? backdropOpacity : 1.0);
    painter.fillRect(event->rect(), backdrop);
}

void PlayerWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
    layoutOverlay();
    // Starting a running timer begins its delay anew: resizes at 0, 100 and 200 ms lead to one
    // write at about 500 ms.
    if (m_frameSettings)
        m_saveFrameTimer.start();
    // Emitted last, so that listeners find the content and the overlay already fitted to the new
    // size.
    Q_EMIT resized();
}

void PlayerWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_frameSettings)
        m_saveFrameTimer.start();
}

void PlayerWindow::showEvent(QShowEvent* event)
{
    updateCompositor();
    QWidget::showEvent(event);
}

void PlayerWindow::hideEvent(QHideEvent* event)
{
    if (m_saveFrameTimer.isActive())
        saveFrame();
    QWidget::hideEvent(event);
}

void PlayerWindow::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        // Tool tips are windows of their own: they learn the colours from here.
        QToolTip::setPalette(Palette::toolTipPalette(palette()));
        update();
        break;
    case QEvent::ActivationChange:
        // A compositing manager may have started or stopped since; checked here rather than
        // on every paint because it asks the X server.
        updateCompositor();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void PlayerWindow::mousePressEvent(QMouseEvent* event)
{
    // Presses reach the window where no view of the content takes them.
    if (event->button() == Qt::LeftButton && isInTitleRow(event->position().toPoint())) {
        // The press only arms a move; mouseMoveEvent() decides whether it becomes one.
        m_movePressed = true;
        m_manualMove = false;
        m_pressPosition = event->position().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PlayerWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_movePressed || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    // The window follows the pointer, so the pointer stays at the pressed point of the window.
    const QPoint delta = event->position().toPoint() - m_pressPosition;
    // Pressed at (50, 10) with the pointer now at (58, 13), the window moves by (8, 3) and the
    // pointer is over (50, 10) again, so m_pressPosition stays valid. The drag threshold no longer
    // applies once the move has begun.
    if (m_manualMove) {
        move(pos() + delta);
        return;
    }
    if (delta.manhattanLength() < QApplication::startDragDistance())
        return;
    QWindow* handle = windowHandle();
    // From here the window manager runs the drag and may keep the release to itself, so the press
    // is forgotten now.
    if (handle && handle->startSystemMove()) {
        m_movePressed = false;
        return;
    }
    // No window manager to do it: follow the pointer.
    m_manualMove = true;
    move(pos() + delta);
}

void PlayerWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_movePressed = false;
    m_manualMove = false;
    QWidget::mouseReleaseEvent(event);
}

void PlayerWindow::contextMenuEvent(QContextMenuEvent* event)
{
    if (!isInTitleRow(event->pos())) {
        event->ignore();
        return;
    }
    showMenu(event->globalPos());
}

void PlayerWindow::layoutOverlay()
{
    // Buttons are placed by their top-left corner, half a button before centres at x = 24, 48 and
    // 72.
    const int y = int(Layout::titlebarHeight / 2) - WindowButton::size / 2;
    int centreX = firstButtonCentreX;
    for (WindowButton* button : {m_closeButton, m_minimiseButton, m_menuButton}) {
        button->move(centreX - WindowButton::size / 2, y);
        button->raise();
        centreX += buttonSpacing;
    }

    const int w = width();
    const int h = height();
    const int t = gripThickness;
    const int corner = 2 * t;
    // With grips 4 pixels thick the corners are 8 x 8, so in a window 100 pixels high the side
    // strips run from y = 8 for 84 pixels. While the height is fixed the corners are hidden and
    // the sides take the full height.
    if (m_heightAdjustable) {
        m_grips[Left]->setGeometry(0, corner, t, h - 2 * corner);
        m_grips[Right]->setGeometry(w - t, corner, t, h - 2 * corner);
    } else {
        m_grips[Left]->setGeometry(0, 0, t, h);
        m_grips[Right]->setGeometry(w - t, 0, t, h);
    }
    m_grips[Top]->setGeometry(corner, 0, w - 2 * corner, t);
    m_grips[Bottom]->setGeometry(corner, h - t, w - 2 * corner, t);
    m_grips[TopLeft]->setGeometry(0, 0, corner, corner);
    m_grips[TopRight]->setGeometry(w - corner, 0, corner, corner);
    m_grips[BottomLeft]->setGeometry(0, h - corner, corner, corner);
    m_grips[BottomRight]->setGeometry(w - corner, h - corner, corner, corner);
    // Raised after the buttons, so a grip gets the press wherever the two overlap.
    for (ResizeGrip* grip : m_grips)
        grip->raise();
}

void PlayerWindow::updateCompositor()
{
    const bool compositor = compositorRunning();
    // Activation changes often and the compositor seldom, so only a real change costs a repaint.
    if (compositor != m_compositor) {
        m_compositor = compositor;
        update();
    }
}

void PlayerWindow::showMenuUnderButton()
{
    showMenu(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height() + 2)));
}

void PlayerWindow::showMenu(const QPoint& globalPosition)
{
    // m_menu is a QPointer: a menu destroyed by its owner reads as null here, and nothing opens.
    if (m_menu)
        m_menu->popup(globalPosition);
}
