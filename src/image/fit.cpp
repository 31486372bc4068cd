#include "fit.h"

#include "common/stock_pictures.h"
#include "glare.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Transparent parts count when this share of the image is at least half transparent.
constexpr double transparent_share = 0.01;
// A border is nearly one colour when this share of it is this close to its
// dominant colour (in 0..255 red, green and blue: JPEG's ringing stays within).
constexpr double uniform_share = 0.9;
constexpr double uniform_distance = 48;
// Below this heat nothing burns visibly.
constexpr int least_visible_heat = 24;
// An image narrower or lower than this has no room for a subject (a sample
// pixel, a mask): it is burnt as it is, even when nothing in it stands out.
constexpr long smallest_subject = 16;

// How the image burns, decided from the whole of it.
enum class burn_rule { transparency, stand_out, brightness };

struct weight {
   int source;
   double part;
};

// For each of `cells` target pixels, the source pixels under it and how much of
// each: the image's n pixels are laid over the target from `offset` at `scale`
// target pixels per source pixel. Parts are in target pixels, so a fully
// covered target pixel's parts add up to one.
std::vector<std::vector<weight>> coverage(int cells, long n, double offset, double scale) {
   std::vector<std::vector<weight>> under(cells);
   for (int t = 0; t < cells; t++) {
      const double from = std::max(0.0, (t - offset) / scale);
      const double to = std::min(double(n), (t + 1 - offset) / scale);
      for (long s = static_cast<long>(std::floor(from)); s < to; s++) {
         const double part = (std::min(to, s + 1.0) - std::max(from, double(s))) * scale;
         if (part > 1e-9)
            under[t].push_back({static_cast<int>(s), part});
      }
   }
   return under;
}

// std::lround of a heat in 0..255, halves rounded up as it rounds them, but
// inlined: the library's call, made for each of the screen's pixels, took
// longer than the rest of the fitting of a small image.
unsigned char rounded_heat(double heat) {
   const int whole = static_cast<int>(heat);
   // (Exact: `whole` is within a factor of two of `heat`, or zero.)
   return static_cast<unsigned char>(whole + (heat - whole >= 0.5));
}

// Fills `heat` from a w x h image whose row y `row` gives as heat (0..255):
// each heat pixel is the mean of the image under it (partly covered pixels
// count by the part), which keeps a logo's edges sharp when enlarging and
// smooth when shrinking. Centred above the floor, the rest cold.
void rows_to_heat(long w, long h, const std::function<void(long y, double *line)> &row,
                  BITMAP *heat) {
   const fit f = fit_on_screen(w, h);
   const auto across = coverage(flame_width, w, (flame_width - w * f.across) / 2, f.across);
   const auto down = coverage(floor_top_row, h, (floor_top_row - h * f.down) / 2, f.down);
   // Which heat rows each image row goes into, and by how much.
   std::vector<std::vector<weight>> into(h);
   for (int t = 0; t < floor_top_row; t++)
      for (const weight &part : down[t])
         into[part.source].push_back({t, part.part});
   std::vector<double> sum(size_t(flame_width) * flame_height, 0.0), line(w),
       resampled(flame_width);
   for (long y = 0; y < h; y++) {
      if (into[y].empty())
         continue;
      row(y, line.data());
      for (int t = 0; t < flame_width; t++) {
         resampled[t] = 0;
         for (const weight &part : across[t])
            resampled[t] += part.part * line[part.source];
      }
      for (const weight &part : into[y])
         for (int x = 0; x < flame_width; x++)
            sum[size_t(part.source) * flame_width + x] += part.part * resampled[x];
   }
   for (int y = 0; y < flame_height; y++)
      for (int x = 0; x < flame_width; x++)
         heat->line[y][x] = rounded_heat(std::clamp(sum[size_t(y) * flame_width + x], 0.0, 255.0));
}

// Brightness as the eye sees it, in the proportions of television's luma.
double luma(const unsigned char *p) { return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000.0; }

using colour = std::array<double, 3>;

double distance(const unsigned char *p, const colour &c) {
   const double r = p[0] - c[0], g = p[1] - c[1], b = p[2] - c[2];
   return std::sqrt(r * r + g * g + b * b);
}

// The per-channel median of the border's pixels.
colour dominant(std::vector<std::array<unsigned char, 3>> border) {
   colour c{};
   for (int k = 0; k < 3; k++) {
      auto middle = border.begin() + border.size() / 2;
      std::nth_element(border.begin(), middle, border.end(),
                       [k](const auto &a, const auto &b) { return a[k] < b[k]; });
      c[k] = (*middle)[k];
   }
   return c;
}

struct decision {
   burn_rule rule;
   colour background;
   bool alpha_unused;
};

// One look at the whole image: how much of it is transparent, and its border.
decision decide(const pixel_rows &image) {
   std::vector<unsigned char> line(size_t(image.w) * 4);
   std::vector<std::array<unsigned char, 3>> border;
   long transparent = 0, hidden = 0;
   for (long y = 0; y < image.h; y++) {
      image.row(y, line.data());
      for (long x = 0; x < image.w; x++) {
         const unsigned char *p = &line[size_t(x) * 4];
         transparent += p[3] < 128;
         hidden += p[3] == 0;
         if (y == 0 || y == image.h - 1 || x == 0 || x == image.w - 1)
            border.push_back({p[0], p[1], p[2]});
      }
   }
   // (An alpha channel that hides everything is one the image does not use,
   // as in many 32-bit BMPs, whose viewers show them opaque.)
   const bool alpha_unused = hidden == image.w * image.h;
   if (transparent >= transparent_share * double(image.w) * image.h && !alpha_unused)
      return {burn_rule::transparency, {}, false};
   const colour background = dominant(border);
   long near = 0;
   for (const auto &p : border)
      near += distance(p.data(), background) <= uniform_distance;
   if (near >= uniform_share * double(border.size()))
      return {burn_rule::stand_out, background, alpha_unused};
   return {burn_rule::brightness, {}, alpha_unused};
}

// Fills `heat` from the image by the rule decided; returns the hottest heat.
int burn(const pixel_rows &image, const decision &d, BITMAP *heat) {
   // How far a colour could stand out from the background at most: to the
   // farthest corner of the colour cube.
   double farthest = 0;
   for (const double c : d.background)
      farthest += std::max(c, 255 - c) * std::max(c, 255 - c);
   farthest = std::max(1.0, std::sqrt(farthest));
   std::vector<unsigned char> rgba(size_t(image.w) * 4);
   rows_to_heat(
       image.w, image.h,
       [&](long y, double *line) {
          image.row(y, rgba.data());
          for (long x = 0; x < image.w; x++) {
             const unsigned char *p = &rgba[size_t(x) * 4];
             const double opaque = d.alpha_unused ? 1.0 : p[3] / 255.0;
             switch (d.rule) {
             case burn_rule::transparency:
                line[x] = opaque * (128 + 127 * luma(p) / 255);
                break;
             case burn_rule::stand_out:
                line[x] = opaque * 255 * distance(p, d.background) / farthest;
                break;
             case burn_rule::brightness:
                line[x] = opaque * luma(p);
                break;
             }
          }
       },
       heat);
   int hottest = 0;
   for (int y = 0; y < flame_height; y++)
      for (int x = 0; x < flame_width; x++)
         hottest = std::max(hottest, int(heat->line[y][x]));
   return hottest;
}

// Spreads the heat of the image's place on the screen from its coldest (cold)
// to its hottest (white hot); false when it is one heat all over.
bool stretch_to_full_heat(const pixel_rows &image, BITMAP *heat) {
   const fit f = fit_on_screen(image.w, image.h);
   const int x0 = int(std::ceil((flame_width - image.w * f.across) / 2)),
             y0 = int(std::ceil((floor_top_row - image.h * f.down) / 2));
   int coldest = 255, hottest = 0;
   for (int y = y0; y < floor_top_row - y0; y++)
      for (int x = x0; x < flame_width - x0; x++)
         coldest = std::min(coldest, int(heat->line[y][x])),
         hottest = std::max(hottest, int(heat->line[y][x]));
   if (hottest <= coldest)
      return false;
   for (int y = 0; y < flame_height; y++)
      for (int x = 0; x < flame_width; x++) {
         const int h = heat->line[y][x];
         heat->line[y][x] = static_cast<unsigned char>(
             h <= coldest ? 0 : std::min(255, (h - coldest) * 255 / (hottest - coldest)));
      }
   return true;
}

// The picture the image burns as, or nothing_stands_out with `heat` cold.
reason_code burn_as_it_stands_out(const pixel_rows &image, BITMAP *heat) {
   const decision d = decide(image);
   if (burn(image, d, heat) >= least_visible_heat)
      return no_reason;
   // A plain image, or one whose subject is as dark as its background: as
   // bright as it is; when that is too dark to see, its brightest part white
   // hot and its darkest cold. An image too small to hold a subject burns as
   // it is.
   if (burn(image, {burn_rule::brightness, {}, d.alpha_unused}, heat) >= least_visible_heat ||
       stretch_to_full_heat(image, heat) || image.w < smallest_subject ||
       image.h < smallest_subject)
      return no_reason;
   clear_to_color(heat, 0);
   return nothing_stands_out;
}

} // namespace

fit fit_on_screen(long w, long h) {
   const double down = std::min(double(floor_top_row) / h, flame_width / (pixel_aspect * w));
   return {down * pixel_aspect, down};
}

reason_code image_to_heat(const pixel_rows &image, BITMAP *heat) {
   const reason_code burnt = burn_as_it_stands_out(image, heat);
   if (burnt == no_reason) {
      draw_title_floor(heat);
      keep_to_title_brightness(heat);
   }
   return burnt;
}
