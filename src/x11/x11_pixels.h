// The library's 8-bit screen in the window's pixel format: every palette
// index becomes the window's pixel value for that colour. Process-wide: one
// window, one palette.
#pragma once

#include <allegro.h>

// The byte order the converter writes pixels in: this machine's, as X names
// it (LSBFirst is 0, MSBFirst 1).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int host_byte_order = 1;
#else
constexpr int host_byte_order = 0;
#endif

// How the window's pixels hold a colour: 32 or 16 bits, and where each channel sits.
struct pixel_layout {
   int bits_per_pixel;
   unsigned long red_mask, green_mask, blue_mask;
};

// Learns entries from..to of `palette` (the library's 6-bit components) in `layout`.
void learn_palette(const RGB *palette, int from, int to, const pixel_layout &layout);

// The w x h rectangle at (x, y) of the 8-bit screen into the image, both given by their rows.
void convert_screen(const unsigned char *const *screen_rows, unsigned char *const *image_rows,
                    int x, int y, int w, int h);

// True when the palette learnt is made of ramps and is computed 32 pixels at a
// time instead of looked up pixel by pixel.
bool palette_computed_from_ramps();
