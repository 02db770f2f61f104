#pragma once

#include <QString>

// What screen readers and test tools read of the views over AT-SPI, beyond Qt's own widgets:
//   the application      named applicationName
//   MarqueeTitle         a label (StaticText) whose name is the title shown
//   TimeLabel            a label whose name is its text ("1:05 / 3:00")
//   WaveformView         a slider whose value is the position in seconds, 0 … duration; setting
//                        the value seeks there
// GUI thread.
namespace Accessibility {

inline const QString applicationName = QStringLiteral("tolvane player");

// Installs the interfaces above; once per process, later calls do nothing.
void install();

} // namespace Accessibility
