// A user's picture is never shown brighter than the stock title: a bright
// photo or a large bright image would turn the screen white each time it is
// fed into the fire and dark as it burns down, a flashing that is hard on the
// eyes. Its heat is scaled down until, seen through the fire palette, it is
// on average no brighter than the title (common/stock_pictures.h). And it
// keeps out of the middle heats, which the classic feed stamps into the fire
// colours' saturated reds and lets burn down through them: a red flash each
// time.
#pragma once

#include <allegro.h>

// A pixel fed into the fire at a heat between these two rises into the fire
// colours' saturated reds and burns down through them each time it is fed,
// which flashes red; below the dim heat it stays too dark to, and from the
// steady heat up it piles up to white and yellow faster than it burns down
// between feeds. A user's picture keeps out of the heats between: each goes
// to the nearer of the two, so a photo burns as its light parts white hot and
// its dark ones dim, as the stock title's strokes do.
constexpr int dim_heat = 30, steady_heat = 220;

// Scales the heat of the rows of `heat` above the floor down, when the whole
// is shown brighter than the stock title, by the largest factor that keeps
// it no brighter (the title's floor below stays as it is), and moves each
// heat there between the dim and the steady heat to the nearer.
void keep_to_title_brightness(BITMAP *heat);
