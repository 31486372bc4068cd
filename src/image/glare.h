// A user's picture is never shown brighter than the stock title: a bright
// photo or a large bright image would turn the screen white each time it is
// fed into the fire and dark as it burns down, a flashing that is hard on the
// eyes. Its heat is scaled down until, seen through the fire palette, it is
// on average no brighter than the title (common/stock_pictures.h).
#pragma once

#include <allegro.h>

// Scales the heat of the rows of `heat` above the floor down, when the whole
// is shown brighter than the stock title, by the largest factor that keeps
// it no brighter (the title's floor below stays as it is); leaves it as it is
// otherwise.
void keep_to_title_brightness(BITMAP *heat);
