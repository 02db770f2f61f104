#include "windowsizer.h"

#include "playerwindow.h"

#include "folderlistheight.h"
#include "layout.h"
#include "playermodel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr int minContentWidth = int(Layout::minContentWidth);

// The player area's height: taller while the spectrogram shows.
int playerHeight(const PlayerModel* model)
{
    return int(Layout::playerHeightFor(model->spectrogramVisible()));
}

// Content height limits with the folder list shown or hidden.
int minimumHeight(const PlayerModel* model, bool folderVisible)
{
    return playerHeight(model) + (folderVisible ? int(Layout::minFolderListHeight) : 0);
}

int maximumHeight(const PlayerModel* model, bool folderVisible)
{
    return folderVisible ? WindowSizer::maxContentSize : playerHeight(model);
}

// Where the window can be seen: the available area of the screen it is on.
QRect availableArea(const QWidget* window)
{
    QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry()
                  : QRect(0, 0, WindowSizer::maxContentSize, WindowSizer::maxContentSize);
}
} // namespace

WindowSizer::WindowSizer(PlayerWindow* window, PlayerModel* model)
    : QObject(window), m_window(window), m_model(model)
{
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(settleMs);
    connect(&m_settleTimer, &QTimer::timeout, this, &WindowSizer::settled);
    m_liveResizeQuiet.setSingleShot(true);
    m_liveResizeQuiet.setInterval(liveResizeQuietMs);
    connect(&m_liveResizeQuiet, &QTimer::timeout, this, &WindowSizer::finishLiveResize);

    window->setResizeConstraint([this](const QSize& size) { return windowWillResize(size); });
    connect(window, &PlayerWindow::resized, this, &WindowSizer::windowDidResize);
    connect(window, &PlayerWindow::resizeDragEnded, this, &WindowSizer::finishLiveResize);
}

void WindowSizer::placeWindow(const QString& frameName, Settings* settings)
{
    m_settingHeight = true;
    m_window->resize(initialContentWidth, playerHeight(m_model));
    applyLimits(false);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->setFrameAutosaveName(frameName, settings);
    // A stored frame is only as wide as the screen can show, and lies on it.
    const QRect area = availableArea(m_window);
    const int width = std::clamp(m_window->width(), minContentWidth,
                                 std::max(minContentWidth, std::min(area.width(), maxContentSize)));
    m_window->resize(width, playerHeight(m_model));
    QRect frame = m_window->frameGeometry();
    frame.moveLeft(std::clamp(frame.left(), area.left(),
                              std::max(area.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::clamp(frame.top(), area.top(),
                             std::max(area.top(), area.bottom() + 1 - frame.height())));
    m_window->move(frame.topLeft());
    m_settingHeight = false;
}

QSize WindowSizer::windowWillResize(const QSize& proposed) const
{
    const int chrome = m_window->chromeHeight();
    int height = chrome + playerHeight(m_model);
    if (m_model->folderVisible())
        height = std::max(proposed.height(), chrome + minimumHeight(m_model, true));
    return {std::max(proposed.width(), minContentWidth), height};
}

void WindowSizer::windowDidResize()
{
    if (!m_window->isVisible() || m_settingHeight || !m_model->folderVisible())
        return;
    const double content = m_window->height();
    m_liveListHeight = std::max(content - playerHeight(m_model), Layout::minFolderListHeight);
    m_liveResizeQuiet.start();
}

void WindowSizer::finishLiveResize()
{
    m_liveResizeQuiet.stop();
    if (const std::optional<double> height = std::exchange(m_liveListHeight, std::nullopt))
        m_model->setListHeight(*height);
}

void WindowSizer::applyHeightRule()
{
    // A height the user has just dragged to is the one the rule keeps.
    finishLiveResize();
    // The new target replaces the old one.
    delete m_heightAnimation.data();

    const bool visible = m_model->folderVisible();
    const int chrome = m_window->chromeHeight();
    // No taller than the screen can show (the list height stays what the user chose, for a
    // taller screen), and never shorter than the minimum.
    const double wanted = chrome + playerHeight(m_model) + (visible ? m_model->listHeight() : 0);
    const double shown = std::min(wanted, double(availableArea(m_window).height()));
    const int target =
        int(std::lround(std::max(shown, double(chrome + minimumHeight(m_model, visible)))));
    const int current = m_window->frameGeometry().height();
    m_window->setHeightAdjustable(visible);

    m_settingHeight = true;
    if (current == target) {
        applyLimits(visible);
        m_settleTimer.start();
        return;
    }
    // Room for every height in between while it moves; the final limits once it is there.
    m_window->setMinimumSize(minContentWidth, std::min({minimumHeight(m_model, visible),
                                                        current - chrome, target - chrome}));
    m_window->setMaximumSize(maxContentSize, std::max({maximumHeight(m_model, visible),
                                                       current - chrome, target - chrome}));
    auto* animation = new QVariantAnimation(this);
    m_heightAnimation = animation;
    animation->setStartValue(current - chrome);
    animation->setEndValue(target - chrome);
    animation->setDuration(m_window->isVisible() ? heightAnimationMs : 0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The top edge stays where it is: a widget grows and shrinks at the bottom.
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_window->resize(m_window->width(), value.toInt()); });
    connect(animation, &QVariantAnimation::finished, this, [this, visible] {
        applyLimits(visible);
        m_settleTimer.start();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool WindowSizer::isAnimating() const
{
    return m_heightAnimation && m_heightAnimation->state() == QAbstractAnimation::Running;
}

void WindowSizer::applyLimits(bool folderVisible)
{
    m_window->setMinimumSize(minContentWidth, minimumHeight(m_model, folderVisible));
    m_window->setMaximumSize(maxContentSize, maximumHeight(m_model, folderVisible));
}

void WindowSizer::settled()
{
    if (!isAnimating())
        m_settingHeight = false;
}
