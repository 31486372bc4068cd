#include "flame.h"

#include "common/fire_palette.h"
#include "common/stock_pictures.h"
#include "flame_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>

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

// The gentle feed holds each picture at a share of its heat: every pixel of
// the buffer is raised to at least that share of the picture's pixel, as if
// the picture glowed steadily, and the burn carries the heat up from it as
// flames. Held, not added, the heat does not pile up along a letter's
// strokes, so the picture keeps its shape. Each share walks at random
// between its two bounds, one smooth step every so many frames: slowly
// enough that a part of the screen turns from darker to brighter or back at
// most about once a second, and the pictures step out of time with each
// other. Slot by slot: the embers, the floor, the title (or a user's picture).
constexpr double lowest_share[3] = {0.3, 0.5, 0.4}, highest_share[3] = {0.7, 0.9, 0.55};
constexpr int step_frames[3] = {42, 56, 84};
// Space held brings every share this far towards the whole heat, over this
// many frames, and lets it back as slowly: a tap is no flash.
constexpr double space_share = 0.5;
constexpr int space_frames = retrace_rate / 2;

struct share_walk {
   double from = 0, to = 0;
};

// A user's picture is kept dimmer than the stock title (image/glare.h),
// against the flashes of the classic feed; held steadily, it cannot flash,
// so the gentle fire holds it as if its hottest part were white hot, and a
// photo shows as the photo, not a faint ghost.
double hottest_share(const BITMAP *picture) {
   int hottest = 1;
   for (int y = 0; y < floor_top_row; y++)
      for (int x = 0; x < flame_width; x++)
         hottest = std::max(hottest, int(picture->line[y][x]));
   return 255.0 / hottest;
}

struct gentle_state {
   // The walk draws from a generator of its own, so the classic draws are
   // never touched.
   std::minstd_rand draws;
   share_walk walks[3];
   long fed = 0;             // frames fed so far
   double space = 0;         // how far Space has brought the shares, 0 to 1
   double picture_scale = 1; // the title's slot: its shares times this
};
gentle_state gentle;

double next_share(int picture) {
   std::uniform_real_distribution<double> between(lowest_share[picture], highest_share[picture]);
   return between(gentle.draws);
}

// Where the picture's share stands this frame: a smooth step from the last
// draw to the next.
double share_now(int picture) {
   share_walk &w = gentle.walks[picture];
   const int step = step_frames[picture];
   const long k = (gentle.fed + picture * step / 3) % step;
   if (k == 0)
      w.from = w.to, w.to = next_share(picture);
   const double u = double(k) / step, eased = u * u * (3 - 2 * u);
   double share = w.from + (w.to - w.from) * eased;
   if (picture == 2)
      share = std::min(1.0, share * gentle.picture_scale);
   return share + gentle.space * space_share * (1 - share);
}

void hold_heat(const BITMAP *picture, BITMAP *buffer, int level) {
   for (int y = 0; y < flame_height; y++) {
      const uint8_t *from = picture->line[y];
      uint8_t *into = buffer->line[y];
      for (int x = 0; x < flame_width; x++) {
         const int held = (from[x] * level) >> 8;
         if (held > into[x])
            into[x] = static_cast<uint8_t>(held);
      }
   }
}

} // namespace

void feed_gently(bool space_held) {
   gentle.space = std::clamp(gentle.space + (space_held ? 1.0 : -1.0) / space_frames, 0.0, 1.0);
   for (int picture = 0; picture < 3; picture++)
      hold_heat(ignition_images[picture], flame_buffers[source_index],
                static_cast<int>(std::lround(256 * share_now(picture))));
   gentle.fed++;
}

void warm_gently(int frames) {
   gentle.draws.seed(static_cast<unsigned>(time(nullptr)));
   gentle.picture_scale = hottest_share(ignition_images[2]);
   for (int picture = 0; picture < 3; picture++)
      gentle.walks[picture].from = gentle.walks[picture].to = next_share(picture);
   for (int i = 0; i < frames; i++) {
      burn_frame(flame_buffers[source_index]->line, flame_buffers[target_index]->line);
      source_index = 1 - source_index;
      target_index = 1 - target_index;
      feed_gently(false);
   }
}
