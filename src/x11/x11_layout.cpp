// The window's arithmetic: the 4:3 fit, the opening size, the bars and the
// nearest-neighbour map that the presenters (the X server's or the demo's own
// scaling) share, so that both show the picture in the same place.
#include "x11_layout.h"
#include "common/screen.h"

area fit_picture(int w, int h) {
   constexpr int aw = screen_aspect_width, ah = screen_aspect_height;
   area a{0, 0, w, h};
   if (w * ah > h * aw)
      a.w = (h * aw + 1) / ah;
   else
      a.h = (w * ah + 2) / aw;
   a.x = (w - a.w) / 2;
   a.y = (h - a.h) / 2;
   return a;
}

area opening_area(int screen_w, int screen_h) {
   constexpr int aw = screen_aspect_width, ah = screen_aspect_height;
   constexpr int step = 10 * ah, smallest = 80 * ah;
   int h = screen_h * 9 / 10;
   if (screen_w * 9 / 10 * ah / aw < h)
      h = screen_w * 9 / 10 * ah / aw;
   h -= h % step;
   if (h < smallest)
      h = smallest;
   const int w = h * aw / ah;
   return {(screen_w - w) / 2, (screen_h - h) / 2, w, h};
}

int black_bars(const area &window, const area &p, area bars[4]) {
   const int w = window.w, h = window.h;
   const area all[4] = {{0, 0, w, p.y},                        // above
                        {0, p.y + p.h, w, h - p.y - p.h},      // below
                        {0, p.y, p.x, p.h},                    // left
                        {p.x + p.w, p.y, w - p.x - p.w, p.h}}; // right
   int n = 0;
   for (const area &bar : all)
      if (bar.w > 0 && bar.h > 0)
         bars[n++] = bar;
   return n;
}

// The centre of scaled pixel i, (i + 1/2) * source / scaled, rounded down:
// the same pixels the X server's nearest filter picks.
void nearest_sources(int source, int scaled, int *source_of) {
   for (int i = 0; i < scaled; i++)
      source_of[i] = static_cast<int>((2L * i + 1) * source / (2L * scaled));
}
