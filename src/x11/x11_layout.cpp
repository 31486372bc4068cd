// The window's arithmetic: the 4:3 fit, the opening size, the bars and the
// nearest-neighbour map that the presenters (the X server's or the demo's own
// scaling) share, so that both show the picture in the same place.
#include "x11_layout.h"
#include "common/screen.h"

#include <cstddef>
#include <vector>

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

area opening_area(const area &monitor) {
   area a = opening_area(monitor.w, monitor.h);
   a.x += monitor.x;
   a.y += monitor.y;
   return a;
}

namespace {

bool is_empty(const area &a) { return a.w <= 0 || a.h <= 0; }

area overlap(const area &a, const area &b) {
   const int x = a.x > b.x ? a.x : b.x, y = a.y > b.y ? a.y : b.y;
   const int right = a.x + a.w < b.x + b.w ? a.x + a.w : b.x + b.w;
   const int bottom = a.y + a.h < b.y + b.h ? a.y + a.h : b.y + b.h;
   return {x, y, right - x, bottom - y};
}

long long size_of(const area &a) { return is_empty(a) ? 0 : static_cast<long long>(a.w) * a.h; }

// What of `a` lies outside `cut`: the bands above and below it, and left and right of it between
// them.
void cut_out(const area &a, const area &cut, std::vector<area> *rest) {
   const area o = overlap(a, cut);
   if (is_empty(o)) {
      rest->push_back(a);
      return;
   }
   const area pieces[4] = {{a.x, a.y, a.w, o.y - a.y},
                           {a.x, o.y + o.h, a.w, a.y + a.h - o.y - o.h},
                           {a.x, o.y, o.x - a.x, o.h},
                           {o.x + o.w, o.y, a.x + a.w - o.x - o.w, o.h}};
   for (const area &piece : pieces)
      if (!is_empty(piece))
         rest->push_back(piece);
}

// Twice the distance from the centre of `a` to the point x, y, squared.
long long distance_to_centre(const area &a, int x, int y) {
   const long long dx = 2LL * x - (2LL * a.x + a.w), dy = 2LL * y - (2LL * a.y + a.h);
   return dx * dx + dy * dy;
}

} // namespace

std::vector<area> black_bars(const area &window, const std::vector<area> &pictures) {
   std::vector<area> bars{{0, 0, window.w, window.h}};
   if (is_empty(bars[0]))
      return {};
   for (const area &picture : pictures) {
      std::vector<area> rest;
      for (const area &bar : bars)
         cut_out(bar, picture, &rest);
      bars.swap(rest);
   }
   return bars;
}

std::vector<area> distinct_monitors(const std::vector<area> &monitors) {
   std::vector<area> distinct;
   for (std::size_t i = 0; i < monitors.size(); i++) {
      const area &m = monitors[i];
      bool inside = is_empty(m);
      for (std::size_t j = 0; j < monitors.size() && !inside; j++) {
         const area &o = monitors[j];
         const bool same = o.x == m.x && o.y == m.y && o.w == m.w && o.h == m.h;
         // Of two alike, the first is kept.
         inside = j != i && size_of(overlap(m, o)) == size_of(m) && (!same || j < i);
      }
      if (!inside)
         distinct.push_back(m);
   }
   return distinct;
}

int monitor_at(const std::vector<area> &monitors, int x, int y) {
   int nearest = -1;
   long long nearest_distance = 0;
   for (std::size_t i = 0; i < monitors.size(); i++) {
      const area &m = monitors[i];
      if (x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h)
         return static_cast<int>(i);
      const long long d = distance_to_centre(m, x, y);
      if (nearest < 0 || d < nearest_distance) {
         nearest = static_cast<int>(i);
         nearest_distance = d;
      }
   }
   return nearest;
}

int monitor_showing_most(const std::vector<area> &monitors, const area &window) {
   int most = -1;
   long long most_shown = 0;
   for (std::size_t i = 0; i < monitors.size(); i++) {
      const long long shown = size_of(overlap(monitors[i], window));
      if (shown > most_shown) {
         most = static_cast<int>(i);
         most_shown = shown;
      }
   }
   if (most >= 0)
      return most;
   return monitor_at(monitors, window.x + window.w / 2, window.y + window.h / 2);
}

std::vector<area> pictures_on_monitors(const area &window, const std::vector<area> &monitors) {
   std::vector<area> pictures;
   for (const area &m : monitors) {
      const area part = overlap(window, m);
      if (is_empty(part))
         continue;
      area p = fit_picture(part.w, part.h);
      p.x += part.x - window.x;
      p.y += part.y - window.y;
      pictures.push_back(p);
   }
   if (pictures.size() < 2)
      return {fit_picture(window.w, window.h)};
   return pictures;
}

// The centre of scaled pixel i, (i + 1/2) * source / scaled, rounded down:
// the same pixels the X server's nearest filter picks.
void nearest_sources(int source, int scaled, int *source_of) {
   for (int i = 0; i < scaled; i++)
      source_of[i] = static_cast<int>((2L * i + 1) * source / (2L * scaled));
}
