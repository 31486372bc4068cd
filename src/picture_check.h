// What the demo accepts as a picture, checked before and after the library
// loads it: the library's PCX reader trusts the header it is given (a header
// claiming 65,536 x 65,536 pixels crashes it; ymin above ymax gives a bitmap of
// negative height), and the flame operations read and write the top-left
// 320x200 of every picture without bounds checks.
#pragma once

#include <allegro.h>

#include <string>

// Largest picture side accepted; anything bigger is refused unread.
constexpr int picture_max_side = 4096;

// Empty when the file is one the reader can be trusted with: a readable regular
// file, a ZSoft PCX of run-length encoded 8-bit pixels in one plane, 320x200 up
// to 4096x4096, a line length that fits the width, and pixel data for every
// line. Otherwise the reason.
std::string check_picture_header(const char *name);

// Empty when a loaded bitmap is one the effect can use: 8 bits per pixel and at
// least 320x200. Otherwise the reason.
std::string check_loaded_picture(const BITMAP *picture);

// Checks the file, loads it with `palette` as the palette argument and checks
// the bitmap: empty with the bitmap in *picture, or the reason, nothing loaded.
std::string load_checked_picture(const char *name, RGB *palette, BITMAP **picture);
