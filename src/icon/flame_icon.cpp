// flame-pictures --icon SIZE OUT.png: the demo's icon, three tongues of fire on a
// dark tile, in the demo's fire palette. A heat map is drawn large, burnt a
// few frames the way the demo burns so that heat rises, spreads and flickers
// above the flame, coloured through the fire palette and shrunk to SIZE by
// averaging, so that every size is the same picture.
#include "flame_icon.h"
#include "common/replace_file.h"

#include "common/colour.h"
#include "common/fire_palette.h"

#include <allegro.h>
#include <loadpng.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int master = 512; // the drawing's size; icons are 16 to 512 pixels
constexpr int burn_frames = 48;

struct rgba {
   int r, g, b, a;
};

// The demo's fire palette at heat h, its 6-bit components widened to 8 bits.
rgba fire_colour(int h) {
   static const std::vector<RGB> palette = [] {
      std::vector<RGB> colours(PAL_SIZE);
      write_fire_palette(colours.data());
      return colours;
   }();
   const RGB &c = palette[std::clamp(h, 0, PAL_SIZE - 1)];
   return {eight_bit_channel(c.r), eight_bit_channel(c.g), eight_bit_channel(c.b), 255};
}

// One tongue of fire standing on base_y: round at its foot, pointed at its
// tip, which leans sideways by `lean` (in tongue heights). Heat is highest
// low on its middle line and falls towards its edges and its tip.
struct tongue {
   double centre_x, base_y, height, half_width, lean;
};

void draw_tongue(std::vector<int> &heat, const tongue &t) {
   for (int y = 0; y < master; y++) {
      const double up = (t.base_y - static_cast<double>(y) / master) / t.height;
      if (up < 0 || up > 1)
         continue;
      // Widest a quarter of the way up; a circle's arc below, a taper above.
      const double foot = up < 0.25 ? std::sqrt(1 - (0.25 - up) * (0.25 - up) / 0.0625) : 1;
      const double width = t.half_width * foot * std::pow(1 - std::max(up, 0.25), 1.2) / 0.708;
      const double middle = t.centre_x + t.lean * t.height * up * up;
      for (int x = 0; x < master; x++) {
         const double across = std::fabs(static_cast<double>(x) / master - middle) / width;
         if (across >= 1)
            continue;
         const double h = 255 * (0.35 + 0.65 * (1 - up)) * (0.3 + 0.7 * std::sqrt(1 - across));
         int &cell = heat[y * master + x];
         cell = std::max(cell, static_cast<int>(h));
      }
   }
}

// The drawn flame: a tall middle tongue and two shorter ones leaning outwards,
// with a fixed sprinkle of cooler specks so that the burn leaves streaks.
std::vector<int> seed_heat() {
   std::vector<int> heat(master * master, 0);
   const tongue tongues[] = {{0.50, 0.88, 0.76, 0.25, -0.08},
                             {0.33, 0.86, 0.46, 0.13, -0.14},
                             {0.68, 0.86, 0.54, 0.13, 0.12}};
   for (const tongue &t : tongues)
      draw_tongue(heat, t);
   unsigned state = 1307u;
   for (int &cell : heat) {
      state = state * 1103515245u + 12345u;
      if ((state >> 16) % 7 == 0)
         cell = cell * 3 / 4;
   }
   return heat;
}

// One frame of the demo's burn: each pixel becomes the average of the eight
// pixels around the one below it, cooled by 3 unless that is 2 or less. The
// drawn flame keeps burning underneath: a pixel is never colder than its seed.
void burn(std::vector<int> &heat, const std::vector<int> &seed) {
   std::vector<int> next(heat.size(), 0);
   for (int y = 1; y < master - 2; y++)
      for (int x = 1; x < master - 1; x++) {
         const int *below = &heat[(y + 1) * master + x];
         const int sum = below[-master - 1] + below[-master] + below[-master + 1] + below[-1] +
                         below[1] + below[master - 1] + below[master] + below[master + 1];
         const int mean = sum / 8;
         next[y * master + x] = std::max(mean <= 2 ? mean : mean - 3, seed[y * master + x]);
      }
   heat.swap(next);
}

// Inside the tile: a square with rounded corners.
bool in_tile(int x, int y) {
   const int radius = master / 6, inset = master / 32;
   const int cx = std::clamp(x, inset + radius, master - 1 - inset - radius);
   const int cy = std::clamp(y, inset + radius, master - 1 - inset - radius);
   const int dx = x - cx, dy = y - cy;
   return dx * dx + dy * dy <= radius * radius;
}

std::vector<rgba> colour_tile(const std::vector<int> &heat) {
   std::vector<rgba> pixels(heat.size(), rgba{0, 0, 0, 0});
   for (int y = 0; y < master; y++)
      for (int x = 0; x < master; x++)
         if (in_tile(x, y))
            pixels[y * master + x] = fire_colour(heat[y * master + x]);
   return pixels;
}

// The drawing in the fire palette, made once: every size is shrunk from it.
const std::vector<rgba> &drawing() {
   static const std::vector<rgba> pixels = [] {
      const std::vector<int> seed = seed_heat();
      std::vector<int> heat = seed;
      for (int i = 0; i < burn_frames; i++)
         burn(heat, seed);
      return colour_tile(heat);
   }();
   return pixels;
}

// Mean of the drawing's pixels under each icon pixel, colour weighted by
// coverage so that the tile's transparent corners do not darken its edge.
std::vector<rgba> shrink(const std::vector<rgba> &pixels, int size) {
   std::vector<rgba> icon;
   for (int y = 0; y < size; y++)
      for (int x = 0; x < size; x++) {
         const int x0 = x * master / size, x1 = std::max(x0 + 1, (x + 1) * master / size);
         const int y0 = y * master / size, y1 = std::max(y0 + 1, (y + 1) * master / size);
         long r = 0, g = 0, b = 0, a = 0;
         for (int sy = y0; sy < y1; sy++)
            for (int sx = x0; sx < x1; sx++) {
               const rgba &p = pixels[sy * master + sx];
               r += p.r * p.a, g += p.g * p.a, b += p.b * p.a, a += p.a;
            }
         const long n = static_cast<long>(x1 - x0) * (y1 - y0);
         const int alpha = static_cast<int>(a / n);
         const int rr = a ? r / a : 0, gg = a ? g / a : 0, bb = a ? b / a : 0;
         icon.push_back({rr, gg, bb, alpha});
      }
   return icon;
}

} // namespace

int make_icon(const char *size_text, const char *out) {
   char *end;
   const long size = strtol(size_text, &end, 10);
   if (*end || size < 16 || size > master) {
      fprintf(stderr, "flame-pictures: icon size \"%s\" is not from 16 to %d\n", size_text, master);
      return 2;
   }
   const int side = static_cast<int>(size);
   const std::vector<rgba> pixels = shrink(drawing(), side);
   BITMAP *icon = create_bitmap_ex(32, side, side);
   for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) {
         const rgba &p = pixels[y * side + x];
         putpixel(icon, x, y, makeacol32(p.r, p.g, p.b, p.a));
      }
   // Written beside OUT, then renamed over it: a failed write leaves OUT as it was.
   const auto write_png = [](const char *name, void *picture) {
      return save_png(name, static_cast<BITMAP *>(picture), nullptr) == 0;
   };
   const std::string why = replace_file_written_by(out, write_png, icon);
   destroy_bitmap(icon);
   if (!why.empty()) {
      fprintf(stderr, "flame-pictures: cannot write \"%s\": %s\n", out, why.c_str());
      return 1;
   }
   return 0;
}

std::vector<uint32_t> icon_argb(int size) {
   std::vector<uint32_t> argb;
   for (const rgba &p : shrink(drawing(), size))
      argb.push_back(static_cast<uint32_t>(p.a) << 24 | static_cast<uint32_t>(p.r) << 16 |
                     static_cast<uint32_t>(p.g) << 8 | static_cast<uint32_t>(p.b));
   return argb;
}
