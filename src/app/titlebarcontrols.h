#pragma once

#include <QPointer>
#include <QWidget>

class InfoView;
class PlayerModel;
class TimeLabel;
class TitlebarButton;

// The strip at the right end of the window's title row: the info button (opens and closes the
// info popup), the repeat and keep-position toggles, and "elapsed / total" of the loaded file
// (hidden with none), 10 apart, centred in a row 28 high. A child of the window, which it
// keeps itself against: its right margin equals the close button's distance from the window's
// left edge, and it publishes the width it takes from the right edge as the model's
// controlsWidth, only when that changes by more than half a pixel.
//
// Tints, checked states and the label follow the model, never the clicks: base white on a dark
// palette, black on a light one; info 0.45, repeat and keep 0.85 when on and 0.45 when off, the
// elapsed time 0.85, " / " and the total 0.6 (dimmer would fall below 3:1 for the icons and
// 4.5:1 for the text on the window's background). Repeat and keep are checkable, checked while
// on. While level matching is on the label carries a quiet "=" mark (in the total's tone); its
// tooltip is the loaded file's loudness ("-14.2 LUFS, -0.8 dBTP") once known, and its
// accessible description says both in words. Its accessible name reads the time, then "level
// matching on" and the loop region ("loop 0:12 – 0:20") while they are.
//
// refresh() runs after every change of the model (queued), 30 times a second while playing:
// same text, nothing; new text of the same width, a repaint of the label; only a new width
// moves anything. GUI thread only; the model must outlive the strip.
class TitlebarControls : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripHeight = 28;
    static constexpr int spacing = 10;
    static constexpr double infoAlpha = 0.45;
    static constexpr double onAlpha = 0.85;
    static constexpr double offAlpha = 0.45;
    static constexpr double elapsedAlpha = 0.85;
    static constexpr double totalAlpha = 0.6;
    static QString levelMatchMark() { return QStringLiteral("="); }

    // window: the player window (its close button gives the margin); the strip is its child.
    TitlebarControls(PlayerModel* model, QWidget* window);

    TitlebarButton* infoButton() const { return m_infoButton; }
    TitlebarButton* repeatButton() const { return m_repeatButton; }
    TitlebarButton* keepButton() const { return m_keepButton; }
    TimeLabel* timeLabel() const { return m_timeLabel; }
    InfoView* infoView() const { return m_infoView; }
    // Space between the last item and the strip's right edge.
    int rightInset() const { return m_rightInset; }

    bool isDark() const;
    // Tints and label from the model, then reportPosition().
    void refresh();
    // Keeps the right margin and publishes controlsWidth.
    void reportPosition();
    // Opens the info popup under the info button (refreshing the default-player status
    // first), or closes it when open.
    void showInfo();
    void toggleRepeat();
    void toggleKeep();

Q_SIGNALS:
    // The info popup's default-player button was pressed.
    void defaultPlayerRequested();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int contentWidth() const;
    void placeItems();

    QPointer<PlayerModel> m_model;
    TitlebarButton* m_infoButton = nullptr;
    TitlebarButton* m_repeatButton = nullptr;
    TitlebarButton* m_keepButton = nullptr;
    TimeLabel* m_timeLabel = nullptr;
    InfoView* m_infoView = nullptr;
    int m_rightInset = 4;
};
