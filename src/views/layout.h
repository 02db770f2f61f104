#pragma once

// Layout numbers that the window content and the window shell must agree on. Lengths are in
// device-independent pixels (points). The folder list's heights are the model's
// (folderlistheight.h), in the same namespace.
namespace Layout {

// Opacity at which the background colour is painted over the whole window.
inline constexpr double backgroundTint = 0.2;
// Height of the player area; the window's content height while the folder list is hidden.
inline constexpr double playerHeight = 122;
// Height of the title row laid over the top of the window.
inline constexpr double titlebarHeight = 52;
// Inset of the scrolling title from the window's left edge (room for the window buttons).
inline constexpr double titleLeading = 92;
// Smallest width of the window's content, the player view's and the window's alike.
inline constexpr double minContentWidth = 380;

} // namespace Layout
