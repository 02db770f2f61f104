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
// What the player area and the view in it gain in height while the spectrogram shows: ten
// octaves in 56 points would give each little more than five, too few to read a hum or the top
// octave where a lossy encoder cuts off; 128 points give each about 13.
inline constexpr double spectrogramExtraHeight = 72;
// The player area's height with the spectrogram shown or not.
inline constexpr double playerHeightFor(bool spectrogram)
{
    return playerHeight + (spectrogram ? spectrogramExtraHeight : 0);
}
// Inset of the scrolling title from the window's left edge (room for the window buttons).
inline constexpr double titleLeading = 92;
// Smallest width of the window's content, the player view's and the window's alike.
inline constexpr double minContentWidth = 380;

} // namespace Layout
