#include "flame.h"

#include "flame_kernels.h"

#include <cstdlib>

void build_flame_palette() {
   // Counters move before each store, so entry 0 is already (0, 0, 1).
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
      // The fourth byte is filler and stays as the picture loads left it.
      flame_palette[i].r = static_cast<unsigned char>(r);
      flame_palette[i].g = static_cast<unsigned char>(g);
      flame_palette[i].b = static_cast<unsigned char>(b);
   }
}

void burn_step() {
   BITMAP *source = flame_buffers[source_index];
   BITMAP *target = flame_buffers[target_index];
   burn_frame(source->line, target->line);
   // The retrace wait is the loop's only pacing: at most one present per refresh.
   vsync();
   // 199 rows: the screen's bottom row keeps what the start-up present drew.
   blit(target, screen, 0, 0, 0, 0, flame_width, flame_height - 1);
   source_index = 1 - source_index;
   target_index = 1 - target_index;
}

void ignite() {
   // Both draws happen before any pixel is touched, passes first.
   const int passes = static_cast<int>(random() % 2) + 1;
   const BITMAP *picture = ignition_images[random() % 3];
   add_heat(picture->line, flame_buffers[source_index]->line, passes);
}
