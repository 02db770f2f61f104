#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <optional>

class PlayerModel;
class PlayerWindow;
class QVariantAnimation;
class Settings;

// The player window's size rule. The window is exactly as tall as the player area while the
// folder list is hidden (model's folderVisible() false), and as tall as the player area plus
// the model's listHeight() while it shows; only then can the user change the height, and the
// height the user chooses becomes the model's listHeight(). The width is free from
// Layout::minContentWidth up.
//
// The player area is taller while the spectrogram shows (model's spectrogramVisible(),
// Layout::playerHeightFor).
//
// Who calls what:
//   placeWindow()       once, before the window is first shown
//   applyHeightRule()   whenever the model's (showFolder, showSpectrogram, url) changes: the
//                       owner's subscription delivers it queued. Fits the height, animated, with
//                       the top edge in place; never taller than the screen's available height.
//   windowWillResize()  the window's resize grips, for every size a drag proposes
//   windowDidResize()   the window, after every change of its size
//
// A user's resize is live from its first size change until it ends: the resize grip is
// released, or the size has not changed for a moment (a resize run by the window manager
// sends no release). The list height is stored once, when it ends, not for every step of the
// drag. finishLiveResize() ends it at once; the way out of the application calls it.
//
// A child of the window: it goes with the window. The model must outlive the window. Sizes in
// device-independent pixels; frame sizes include what a window manager adds around the
// content (PlayerWindow::chromeHeight()). GUI thread only.
class WindowSizer : public QObject {
    Q_OBJECT

public:
    static constexpr int initialContentWidth = 560;
    static constexpr int maxContentSize = 10000;
    static constexpr int heightAnimationMs = 180;
    // Resize events the window manager sends late for the rule's own changes still count as
    // the rule's for this long after them.
    static constexpr int settleMs = 250;
    // A live resize without a release ends after this long without a size change.
    static constexpr int liveResizeQuietMs = 400;

    WindowSizer(PlayerWindow* window, PlayerModel* model);

    // The initial size with the folder list hidden, centred on the primary screen, then moved
    // and sized by the frame stored under frameName (which from now on follows the window):
    // its width is kept, at least the minimum and at most the screen's; its height is the
    // player area's; it is moved onto the screen where it would stick out.
    void placeWindow(const QString& frameName, Settings* settings);

    // The frame size to use for a proposed one.
    QSize windowWillResize(const QSize& proposed) const;
    void windowDidResize();
    void applyHeightRule();
    // Stores the list height of a live resize now and ends it; nothing when none is live.
    void finishLiveResize();

    // True while the rule itself changes the window's size, and for settleMs after.
    bool isSettingHeight() const { return m_settingHeight; }
    bool isInLiveResize() const { return m_liveListHeight.has_value(); }

private:
    bool isAnimating() const;
    void applyLimits(bool folderVisible);
    void settled();

    PlayerWindow* const m_window; // the parent
    PlayerModel* const m_model;
    bool m_settingHeight = false;
    QPointer<QVariantAnimation> m_heightAnimation;
    QTimer m_settleTimer;
    // The list height the user has dragged to, while a live resize has not ended.
    std::optional<double> m_liveListHeight;
    QTimer m_liveResizeQuiet;
};
