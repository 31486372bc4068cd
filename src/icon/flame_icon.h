// The demo's icon, drawn by the picture tool and, for the window, by the build.
#pragma once

#include <cstdint>
#include <vector>

// Writes the icon, SIZE pixels square (16 to 512), as a PNG with transparency
// to OUT. Returns the tool's exit status.
int make_icon(const char *size, const char *out);
// The same icon as SIZE x SIZE pixels (16 to 512) of 0xAARRGGBB, row by row,
// the form of a window's icon (_NET_WM_ICON).
std::vector<uint32_t> icon_argb(int size);
