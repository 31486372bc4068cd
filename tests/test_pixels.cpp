// The screen's conversion into the window's pixels, for every layout the
// window takes and for palettes that are computed (ramps) or looked up,
// against pixels worked out here from the colours alone.
#include "support/fire_palette.h"
#include "x11/x11_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int screen_w = 320, screen_h = 200;

struct palette_case {
   const char *name;
   fire_colour (*colour)(int index);
   bool ramps; // made of few enough rises and falls to be computed
};

fire_colour grey_then_white(int i) {
   const int v = i < 63 ? i : 63;
   return {v, v, v};
}
// Rises of one step every four entries: far too many ramps.
fire_colour grey_in_steps(int i) { return {i >> 2, i >> 2, i >> 2}; }
// Jumps between neighbours.
fire_colour scattered(int i) { return {(i * 37) & 63, (i * 11 + 5) & 63, (i * 53 + 1) & 63}; }

void PrintTo(const palette_case &p, std::ostream *out) { *out << p.name; }

const palette_case palettes[] = {
    {"fire", fire_ramp, true},
    {"grey", grey_then_white, true},
    {"steps", grey_in_steps, false},
    {"scattered", scattered, false},
};

struct layout_case {
   const char *name;
   pixel_layout layout;
   bool byte_channels; // 8-bit channels each in a byte of a 32-bit pixel
};

void PrintTo(const layout_case &l, std::ostream *out) { *out << l.name; }

const layout_case layouts[] = {
    {"rgb24", {32, 0xFF0000, 0xFF00, 0xFF}, true},
    {"bgr24", {32, 0xFF, 0xFF00, 0xFF0000}, true},
    {"rgbx32", {32, 0xFF000000, 0xFF0000, 0xFF00}, true},
    {"rgb30", {32, 0x3FF00000, 0xFFC00, 0x3FF}, false},
    {"rgb565", {16, 0xF800, 0x7E0, 0x1F}, false},
    {"rgb555", {16, 0x7C00, 0x3E0, 0x1F}, false},
};

// A 6-bit component widened to 8 bits, then to the channel's own precision.
uint32_t expected_channel(int six, unsigned long mask) {
   int shift = 0;
   while (!(mask >> shift & 1))
      shift++;
   const double top = static_cast<double>(mask >> shift);
   return static_cast<uint32_t>(std::lround(widen_six_bits(six) * top / 255.0)) << shift;
}

uint32_t expected_pixel(const fire_colour &c, const pixel_layout &l) {
   return expected_channel(c.r, l.red_mask) | expected_channel(c.g, l.green_mask) |
          expected_channel(c.b, l.blue_mask);
}

bool has_avx2() {
#if defined(__x86_64__)
   __builtin_cpu_init();
   return __builtin_cpu_supports("avx2");
#else
   return false;
#endif
}

struct rect {
   int x, y, w, h;
};

// The whole screen, an odd-sized one at an odd column (partial turns at both
// ends), one narrower than a turn, and nothing.
const rect rects[] = {{0, 0, 320, 200}, {7, 3, 301, 50}, {289, 199, 31, 1}, {100, 100, 0, 5}};

class Conversion : public testing::TestWithParam<std::tuple<palette_case, layout_case>> {
 protected:
   void learn(fire_colour (*colour)(int), const pixel_layout &l) {
      PALETTE palette;
      for (int i = 0; i < PAL_SIZE; i++)
         palette[i] = as_entry<RGB>(colour(i));
      learn_palette(palette, 0, PAL_SIZE - 1, l);
   }

   // Every index at every column modulo 32 over the screen; each rectangle
   // converted into an image that starts out scribbled over, which must keep
   // the scribble outside the rectangle.
   void expect_exact(const pixel_layout &l, const std::function<fire_colour(int)> &colour) {
      std::vector<unsigned char> screen(screen_w * screen_h);
      const unsigned char *screen_rows[screen_h];
      for (int y = 0; y < screen_h; y++) {
         for (int x = 0; x < screen_w; x++)
            screen[y * screen_w + x] = static_cast<unsigned char>(x + 37 * y);
         screen_rows[y] = &screen[y * screen_w];
      }
      const int bytes = l.bits_per_pixel / 8;
      for (const rect &r : rects) {
         SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) +
                      "x" + std::to_string(r.h));
         std::vector<unsigned char> image(screen_w * screen_h * bytes, 0xAB);
         unsigned char *image_rows[screen_h];
         for (int y = 0; y < screen_h; y++)
            image_rows[y] = &image[y * screen_w * bytes];
         convert_screen(screen_rows, image_rows, r.x, r.y, r.w, r.h);
         for (int y = 0; y < screen_h; y++)
            for (int x = 0; x < screen_w; x++) {
               uint32_t got = 0;
               memcpy(&got, &image[(y * screen_w + x) * bytes], bytes);
               const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
               const uint32_t want = inside ? expected_pixel(colour(screen[y * screen_w + x]), l)
                                            : (bytes == 4 ? 0xABABABABu : 0xABABu);
               ASSERT_EQ(got, want)
                   << "pixel " << x << "," << y << " index " << int(screen[y * screen_w + x]);
            }
      }
   }
};

TEST_P(Conversion, GivesEveryPixelItsColourAndNothingOutsideTheRectangle) {
   const auto &[palette, layout] = GetParam();
   learn(palette.colour, layout.layout);
   // Computed wherever it can be: the ramp kernel is what this checks there.
   EXPECT_EQ(palette_computed_from_ramps(), palette.ramps && layout.byte_channels && has_avx2());
   expect_exact(layout.layout, palette.colour);
}

// set_palette can change a few entries later: a jump ends the computing, and
// going back to ramps takes it up again.
TEST_P(Conversion, FollowsEntriesChangedLater) {
   const auto &[palette, layout] = GetParam();
   learn(palette.colour, layout.layout);
   const auto base = palette.colour;
   const auto changed = [base](int i) { return i == 200 ? fire_colour{0, 63, 0} : base(i); };
   PALETTE entry;
   entry[200] = {0, 63, 0, 0};
   learn_palette(entry, 200, 200, layout.layout);
   EXPECT_FALSE(palette_computed_from_ramps());
   expect_exact(layout.layout, changed);
   entry[200] = as_entry<RGB>(base(200));
   learn_palette(entry, 200, 200, layout.layout);
   EXPECT_EQ(palette_computed_from_ramps(), palette.ramps && layout.byte_channels && has_avx2());
   expect_exact(layout.layout, base);
}

INSTANTIATE_TEST_SUITE_P(Pixels, Conversion,
                         testing::Combine(testing::ValuesIn(palettes), testing::ValuesIn(layouts)),
                         [](const auto &info) {
                            return std::string(std::get<0>(info.param).name) + "_" +
                                   std::get<1>(info.param).name;
                         });

} // namespace
