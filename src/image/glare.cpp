#include "glare.h"

#include "common/colour.h"
#include "common/fire_palette.h"
#include "common/screen.h"
#include "common/stock_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The brightness each heat shows, as a 24-bit screen shows its fire colour
// when the picture is fed into a fire that still holds the last feed: about
// twice the heat (a picture spread thin over mid heats turns white then, one
// of few white-hot strokes no more than white).
std::array<double, 256> heat_brightness() {
   PALETTE palette;
   write_fire_palette(palette);
   std::array<double, 256> brightness{};
   for (int i = 0; i < 256; i++) {
      const RGB &c = palette[std::min(255, 2 * i)];
      brightness[i] = (299 * eight_bit_channel(c.r) + 587 * eight_bit_channel(c.g) +
                       114 * eight_bit_channel(c.b)) /
                      1000.0;
   }
   return brightness;
}

// How many pixels of each heat the picture has.
using heat_counts = std::array<long, 256>;

heat_counts count_heat(const BITMAP *heat, int from_row, int to_row) {
   heat_counts counts{};
   for (int y = from_row; y < to_row; y++)
      for (int x = 0; x < flame_width; x++)
         counts[heat->line[y][x]]++;
   return counts;
}

int out_of_the_reds(int heat) {
   if (heat <= dim_heat || heat >= steady_heat)
      return heat;
   return 2 * heat < dim_heat + steady_heat ? dim_heat : steady_heat;
}

int scaled(int heat, double factor) {
   return out_of_the_reds(static_cast<int>(std::lround(heat * factor)));
}

// The picture's brightness with the heat of `scaling` scaled by `factor`,
// that of `fixed` as it is.
double brightness_scaled(const heat_counts &scaling, const heat_counts &fixed, double factor) {
   static const std::array<double, 256> brightness = heat_brightness();
   double sum = 0;
   for (int h = 0; h < 256; h++)
      sum += scaling[h] * brightness[scaled(h, factor)] + fixed[h] * brightness[h];
   return sum / (double(flame_width) * flame_height);
}

} // namespace

void keep_to_title_brightness(BITMAP *heat) {
   const heat_counts counts = count_heat(heat, 0, floor_top_row),
                     floor = count_heat(heat, floor_top_row, flame_height);
   // Brighter heat is never a darker colour, and the heats kept out of the
   // reds keep their order: halving finds the factor.
   double fits = 1, too_bright = 1;
   if (brightness_scaled(counts, floor, 1.0) > stock_title_brightness)
      fits = 0;
   for (int i = 0; i < 24 && fits < too_bright; i++) {
      const double factor = (fits + too_bright) / 2;
      (brightness_scaled(counts, floor, factor) <= stock_title_brightness ? fits : too_bright) =
          factor;
   }
   // (Each heat's scaled heat worked out once, not once a pixel.)
   std::array<unsigned char, 256> scaled_heat;
   for (int h = 0; h < 256; h++)
      scaled_heat[h] = static_cast<unsigned char>(scaled(h, fits));
   for (int y = 0; y < floor_top_row; y++)
      for (int x = 0; x < flame_width; x++)
         heat->line[y][x] = scaled_heat[heat->line[y][x]];
}
