#pragma once

// Layout numbers that the model's settings, the window content and the window shell must agree
// on. Lengths are in device-independent pixels (points).
namespace Layout {

// Opacity at which the background colour is painted over the whole window.
inline constexpr double backgroundTint = 0.2;
// Height of the player area; the window's content height while the folder list is hidden.
inline constexpr double playerHeight = 122;
// Height of the title row laid over the top of the window.
inline constexpr double titlebarHeight = 52;
// Inset of the scrolling title from the window's left edge (room for the window buttons).
inline constexpr double titleLeading = 92;
// Folder-list height used while none has been stored.
inline constexpr double defaultFolderListHeight = 208;
// Smallest folder-list height: a stored height is raised to it, and resizing stops there.
inline constexpr double minFolderListHeight = 80;
// Smallest width of the window's content.
inline constexpr double minContentWidth = 380;

} // namespace Layout
