#pragma once

// The folder list's height, which the model stores under "listHeight" and the window sizes
// itself by. Lengths in device-independent pixels (points).
namespace Layout {

// Folder-list height used while none has been stored.
inline constexpr double defaultFolderListHeight = 208;
// Smallest folder-list height: a stored height is raised to it, and resizing stops there.
inline constexpr double minFolderListHeight = 80;
// Largest folder-list height taken from the settings: taller than any screen (an 8K screen is
// 4320 high), and far from where window sizes overflow.
inline constexpr double maxFolderListHeight = 8192;

} // namespace Layout
