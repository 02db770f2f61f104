#pragma once

#include <QString>

class PlayerModel;

// What screen readers and test tools read of the views over AT-SPI, beyond Qt's own widgets:
//   the application      named applicationName; the popups shown (menus, the info popup) are
//                        among its children while they show, which Qt leaves out
//   MarqueeTitle         a label (StaticText) whose name is the title shown
//   TimeLabel            a label whose name is its spoken text ("1:05 / 3:00, level matching
//                        on, loop 0:12 – 0:20")
//   WaveformView         a slider whose value is the position in seconds, 0 … duration, its
//                        value's text positionText ("1:05 of 3:00", also its Text, which Qt's
//                        bridge carries where it carries no value text); setting the value
//                        seeks there; its description is regionText
//   EmptyState           a button named by its first line ("drop an audio file" or the error),
//                        described by "or click to open", with the actions press and
//                        openAction, which open a file as a click does
// GUI thread.
namespace Accessibility {

inline const QString applicationName = QStringLiteral("tolvane player");

// The empty state's action besides press.
inline QString openAction()
{
    return QStringLiteral("open");
}
// "1:05 of 3:00"; empty without a model.
QString positionText(const PlayerModel* model);
// "loop 0:12 – 0:20", or nothing without a loop region; an open side runs to the file's start
// or end.
QString regionText(const PlayerModel* model);

// Installs the interfaces above; once per process, later calls do nothing.
void install();

} // namespace Accessibility
