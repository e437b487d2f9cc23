// The game's icon for the window, made at build time from the pictures drawn from the game's
// SVG: each image is its width, its height and then its pixels as 0xAARRGGBB, rows from the top,
// one image after another, as the desktop reads them from _NET_WM_ICON.

#ifndef TOLVANE_WINDOW_ICON_H
#define TOLVANE_WINDOW_ICON_H

#include <cstddef>
#include <cstdint>

extern const std::uint32_t windowIcon[];
extern const std::size_t windowIconLength;

#endif
