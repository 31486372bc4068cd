// The demo's fire palette: 256 colours of 6-bit components running from dark
// blue through red, orange and yellow to white. The demo installs it; the icon
// is drawn in it.
#pragma once

#include <allegro.h>

// Writes the fire colours into r, g and b of all 256 entries of `palette`;
// the fourth byte of each entry is left as it was.
void write_fire_palette(RGB *palette);
