#pragma once

#include <QObject>
#include <QPointer>

class PlayerModel;
class QKeyEvent;

// The single-key shortcuts of the player, for every key press the application receives
// before normal handling (an application-wide event filter):
//
//   any key with Ctrl, Alt or Meta   passed on (the menu shortcuts keep working)
//   r / k / f (by the character)     repeatOn / keepPosition / showFolder flipped
//   l (by the character)             levelMatch flipped
//   [ / ] (by the character)         markRegionStart / markRegionEnd (the loop region)
//   \ (by the character)             clearRegion
//   s (by the character)             showSpectrogram flipped
//   Return, keypad Enter             restart
//   Space                            toggle
//   Left / Right                     skip −5 / +5 seconds, ±15 with Shift
//   Down / Up                        step +1 / −1 while showFolder is on, else passed on
//   anything else                    passed on
//
// Letters go by the character the layout produces, the other keys by key, whatever the
// layout. Repeated presses (a held key) act like the first. Keys meant for a modal dialog or
// an open menu are left to them. GUI thread only; does nothing once the model is gone.
class KeyMonitor : public QObject {
    Q_OBJECT

public:
    // Installs itself on the application.
    explicit KeyMonitor(PlayerModel* model, QObject* parent = nullptr);
    ~KeyMonitor() override;

    // Applies the table to one key press; true when the press is consumed.
    static bool handleKey(PlayerModel& model, const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<PlayerModel> m_model;
};
