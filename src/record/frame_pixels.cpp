// What the writers share about a frame's pixels: the enlargement to the
// recording's size and the part of the screen that changed since the frame
// before, which is all a GIF or a WebP frame after the first holds; and the
// cores the writers may keep busy.
#include "frame_writer.h"

#include <algorithm>
#include <cstring>
#include <sched.h>

std::vector<int> nearest_sources(int size, int source_size) {
   std::vector<int> source_of(static_cast<size_t>(size));
   for (int i = 0; i < size; i++)
      source_of[static_cast<size_t>(i)] = (2 * i + 1) * source_size / (2 * size);
   return source_of;
}

screen_rectangle changed_part(const uint8_t *shown, const uint8_t *next) {
   screen_rectangle r{flame_width, flame_height, -1, -1};
   for (int y = 0; y < flame_height; y++) {
      const uint8_t *a = shown + y * flame_width, *b = next + y * flame_width;
      if (memcmp(a, b, flame_width) == 0)
         continue;
      int x0 = 0, x1 = flame_width - 1;
      while (a[x0] == b[x0])
         x0++;
      while (a[x1] == b[x1])
         x1--;
      r = {std::min(r.left, x0), std::min(r.top, y), std::max(r.right, x1), y};
   }
   if (r.right < 0)
      return {0, 0, 0, 0};
   return r;
}

void span_of(const std::vector<int> &source_of, int first, int last, int *from, int *to) {
   *from = static_cast<int>(std::lower_bound(source_of.begin(), source_of.end(), first) -
                            source_of.begin());
   *to = static_cast<int>(std::upper_bound(source_of.begin(), source_of.end(), last) -
                          source_of.begin()) -
         1;
}

int cores_to_use() {
   cpu_set_t set;
   if (sched_getaffinity(0, sizeof set, &set) != 0)
      return 1;
   return std::max(1, CPU_COUNT(&set));
}
