// The icon on the demo's window, at every size the install puts in the icon
// theme: for each size in turn its width, its height, then its pixels row by
// row as 0xAARRGGBB, the form of _NET_WM_ICON (unsigned long, as Xlib takes
// 32-bit properties). Written by the build (tools/window_icon_source.cpp).
#pragma once

#include <cstddef>

extern const unsigned long flame_window_icon[];
extern const size_t flame_window_icon_length;
