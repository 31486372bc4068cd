#include "fire_palette.h"

void write_fire_palette(RGB *palette) {
   // Each counter moves before its entry is stored, so entry 0 is already
   // (0, 0, 1): blue rises to 16, then gives way to red, red to green (orange
   // to yellow), and blue rises again towards white.
   int r = 0, g = 0, b = 0;
   for (int i = 0; i < PAL_SIZE; i++) {
      if (i <= 15)
         b++;
      if (i >= 16 && i <= 31)
         b--;
      if (i >= 16 && i <= 78)
         r++;
      if (i >= 79 && i <= 141)
         g++;
      if (i >= 142 && i <= 204)
         b++;
      palette[i].r = static_cast<unsigned char>(r);
      palette[i].g = static_cast<unsigned char>(g);
      palette[i].b = static_cast<unsigned char>(b);
   }
}
