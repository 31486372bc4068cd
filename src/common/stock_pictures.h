// What the stock pictures leave to a user's own picture or words, measured
// from the pictures that flame-pictures draws (its tests measure them again).
#pragma once

#include "screen.h"

#include <allegro.h>

// Two of the three pictures that feed the fire are always the stock embers
// and floor, so from the floor's top down the screen is white and yellow
// flames at almost every moment, and whatever a user's picture holds there is
// lost. Their pictures and words are fitted into the rows above it, as the
// stock title is. The first row of the floor: the row above which lies no
// more than 2 % of the heat of the embers' picture, the higher-reaching of
// the two (the floor's own picture keeps 2 % of its heat above row 139).
constexpr int floor_top_row = 107;

// How bright the stock title is as the screen shows it when it is fed into a
// fire that still holds its last feed: the mean over its pixels of the
// brightness (luma, 0 to 255) of the fire colour of twice its heat. The
// picture fed into the fire sets how bright the screen gets, and how hard it
// swings as it is fed and burns down; a user's picture is kept to the title's.
constexpr double stock_title_brightness = 57.37;

// The title's own floor: its last rows glow from heat 120 to 250. The burn
// never writes the last rows of the fire, so they feed it from below for the
// whole run, and the screen never goes dark between feeds. Users' pictures
// and words have it too, so that their fire swings no harder than the title's.
constexpr int title_floor_row = 186;
inline void draw_title_floor(BITMAP *picture) {
   for (int y = title_floor_row; y < flame_height; y++)
      hline(picture, 0, y, flame_width - 1, 120 + (y - title_floor_row) * 10);
}
