#pragma once

// What screen readers read of the shell's own widgets over AT-SPI, beyond Qt's defaults:
//   PlayerWindow   a frame (Qt's plain top-level widget is a "filler"), named by its title
//   InfoView       a dialog named "info" (a popup, listed with the application's children
//                  while it shows: see Accessibility)
//   ShortcutRow    one label, "keys: description", without its two parts
// GUI thread. Installs the views' interfaces too.
namespace AppAccessibility {

// Once per process; later calls do nothing.
void install();

} // namespace AppAccessibility
