#pragma once

#include <QIcon>

#include <array>

// The player's icon for its windows: packaging/us.tolvane.player.svg, compiled into the program
// (a build-tree run shows it too) and drawn at the sizes task bars and window managers read from
// _NET_WM_ICON. Needs no image plugin. GUI thread (after the application object exists).
namespace AppIcon {

// Square sizes in pixels, smallest first.
inline constexpr std::array<int, 7> sizes{16, 24, 32, 48, 64, 128, 256};

// One pixmap for each of sizes; a null icon when the compiled-in file cannot be drawn.
QIcon icon();

} // namespace AppIcon
