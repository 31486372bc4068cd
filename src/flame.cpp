#include "flame.h"

#include "common/fire_palette.h"
#include "flame_kernels.h"

#include <cmath>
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

namespace {

// The gentle feed's share of each picture, in 256ths of its heat a frame, is
// gentle_share times one plus gentle_breath times a sine whose period is the
// picture's: the title (or a user's picture) feeds as hot on average as the
// classic feed does, and the three never swing together.
constexpr double gentle_share = 7.5, gentle_breath = 0.45;
constexpr double breath_seconds[3] = {3.3, 4.7, 5.9}, breath_phase[3] = {0.3, 2.1, 4.4};

// Frames fed gently so far: where each picture's breath stands.
long gently_fed = 0;

int gentle_level(int picture) {
   const double t = double(gently_fed) / retrace_rate;
   return static_cast<int>(std::lround(
       gentle_share * (1 + gentle_breath * std::sin(2 * M_PI * t / breath_seconds[picture] +
                                                    breath_phase[picture]))));
}

void add_share(const BITMAP *picture, BITMAP *buffer, int level) {
   for (int y = 0; y < flame_height; y++) {
      const uint8_t *from = picture->line[y];
      uint8_t *into = buffer->line[y];
      for (int x = 0; x < flame_width; x++) {
         const int n = into[x] + ((from[x] * level) >> 8);
         into[x] = static_cast<uint8_t>(n > 255 ? 255 : n);
      }
   }
}

} // namespace

void feed_gently(int times) {
   for (int picture = 0; picture < 3; picture++)
      add_share(ignition_images[picture], flame_buffers[source_index],
                times * gentle_level(picture));
   gently_fed++;
}

void warm_gently(int frames) {
   for (int i = 0; i < frames; i++) {
      burn_frame(flame_buffers[source_index]->line, flame_buffers[target_index]->line);
      source_index = 1 - source_index;
      target_index = 1 - target_index;
      feed_gently(1);
   }
}
