// The image as heat, in its shape on the 4:3 screen. What stands out burns:
//  - transparency is background: an image with transparent parts burns where
//    it is opaque, at least half hot, its bright parts hotter;
//  - an opaque image whose border is nearly one colour has that colour as its
//    background, and each pixel burns by how far its colour stands out from
//    it (of as far as any colour could), so that a dark logo on white and a
//    colour logo on white burn as their shape;
//  - any other image (a photo) burns by its brightness, and so does one in
//    which nothing stands out by the rules above (a plain colour);
//  - an image too dark to see that way burns from its darkest part (cold) to
//    its brightest (white hot).
// An image in which nothing stands out at all (one plain dark colour, nothing
// but transparency) is refused rather than burnt black.
#pragma once

#include "report.h"

#include <allegro.h>

#include <functional>

struct pixel_rows {
   long w, h;
   // Fills `rgba` with row y: w pixels of red, green, blue and alpha (not
   // premultiplied), 0..255 each.
   std::function<void(long y, unsigned char *rgba)> row;
};

// The image's square pixels fitted into the 4:3 screen above the stock floor
// (common/stock_pictures.h): columns and rows of the picture per image pixel (a
// column per pixel across is 1.2 rows down).
struct fit {
   double across, down;
};
fit fit_on_screen(long w, long h);

// Fills the 320x200 `heat` from `image`, centred in the rows above the floor,
// the rest cold: no_reason, or
// nothing_stands_out with `heat` cold.
reason_code image_to_heat(const pixel_rows &image, BITMAP *heat);
