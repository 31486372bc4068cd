#include "flame.h"

#include "common/fire_palette.h"
#include "flame_kernels.h"

#include <cstdlib>

void build_flame_palette() {
   // The fourth byte of each entry is filler and stays as the picture loads left it.
   write_fire_palette(flame_palette);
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
