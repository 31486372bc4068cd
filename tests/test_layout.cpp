// The window's arithmetic, without a display: the largest centred 4:3 area,
// the opening size, the bars around the picture, and the nearest-neighbour
// map, each against figures or a rule worked out here.
#include "x11/x11_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

bool same(const area &a, const area &b) {
   return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::string describe(const area &a) {
   return std::to_string(a.w) + "x" + std::to_string(a.h) + "+" + std::to_string(a.x) + "+" +
          std::to_string(a.y);
}

struct fit_case {
   int w, h;
   area picture;
};

// Picked by hand: wide, tall, exact, odd sizes and the smallest.
const fit_case fits[] = {
    {1920, 1080, {240, 0, 1440, 1080}}, {1280, 960, {0, 0, 1280, 960}},
    {1000, 500, {166, 0, 667, 500}},    {600, 700, {0, 125, 600, 450}},
    {1283, 977, {0, 7, 1283, 962}},     {1024, 768, {0, 0, 1024, 768}},
    {800, 600, {0, 0, 800, 600}},       {1, 1, {0, 0, 1, 1}},
};

TEST(FitPicture, IsTheLargestCentred4To3Area) {
   for (const fit_case &c : fits) {
      const area a = fit_picture(c.w, c.h);
      EXPECT_TRUE(same(a, c.picture)) << c.w << "x" << c.h << ": " << describe(a);
   }
}

// Over many sizes: inside the window, centred within a pixel, touching two
// opposite sides, and 4:3 within half a pixel of the side that is not full.
TEST(FitPicture, HoldsForEverySize) {
   for (int w = 1; w <= 400; w += 3)
      for (int h = 1; h <= 400; h += 7) {
         const area a = fit_picture(w, h);
         SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ": " + describe(a));
         ASSERT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= w && a.y + a.h <= h);
         ASSERT_LE(std::abs((w - a.w) - 2 * a.x), 1);
         ASSERT_LE(std::abs((h - a.h) - 2 * a.y), 1);
         ASSERT_TRUE(a.w == w || a.h == h);
         if (a.w == w)
            ASSERT_LE(std::abs(a.h - w * 0.75), 0.5 + 1e-9);
         else
            ASSERT_LE(std::abs(a.w - h * 4.0 / 3), 0.5 + 1e-9);
      }
}

struct opening_case {
   int screen_w, screen_h;
   area window;
};

TEST(OpeningArea, IsNinetyPercentOfTheScreenIn40By30Steps) {
   for (const opening_case &c :
        {opening_case{1920, 1080, {320, 60, 1280, 960}},
         opening_case{1366, 768, {223, 39, 920, 690}},
         opening_case{3840, 2160, {640, 120, 2560, 1920}},
         opening_case{1024, 1280, {52, 295, 920, 690}}, opening_case{640, 480, {40, 30, 560, 420}},
         opening_case{200, 150, {-60, -45, 320, 240}}}) {
      const area a = opening_area(c.screen_w, c.screen_h);
      EXPECT_TRUE(same(a, c.window)) << c.screen_w << "x" << c.screen_h << ": " << describe(a);
   }
}

// Every pixel of the window is either the picture's or one bar's, never both.
TEST(BlackBars, CoverTheWindowBesideThePictureExactlyOnce) {
   for (const fit_case &c : fits) {
      const area window{0, 0, c.w, c.h};
      area bars[4];
      const int n = black_bars(window, c.picture, bars);
      std::vector<int> covered(static_cast<size_t>(c.w) * c.h, 0);
      auto cover = [&](const area &a) {
         for (int y = a.y; y < a.y + a.h; y++)
            for (int x = a.x; x < a.x + a.w; x++)
               covered[static_cast<size_t>(y) * c.w + x]++;
      };
      cover(c.picture);
      for (int i = 0; i < n; i++) {
         EXPECT_TRUE(bars[i].w > 0 && bars[i].h > 0);
         cover(bars[i]);
      }
      for (size_t i = 0; i < covered.size(); i++)
         ASSERT_EQ(covered[i], 1) << c.w << "x" << c.h << " at " << i % c.w << "," << i / c.w;
   }
}

// The source pixel under each scaled pixel's centre, as floating point finds it.
TEST(NearestSources, PickThePixelUnderEachCentre) {
   for (const auto &[source, scaled] :
        {std::pair{320, 1440}, std::pair{200, 1080}, std::pair{320, 1280}, std::pair{200, 768},
         std::pair{320, 667}, std::pair{200, 150}, std::pair{320, 320}}) {
      std::vector<int> map(static_cast<size_t>(scaled));
      nearest_sources(source, scaled, map.data());
      for (int i = 0; i < scaled; i++)
         ASSERT_EQ(map[i], static_cast<int>(std::floor((i + 0.5) * source / scaled)))
             << source << " onto " << scaled << " at " << i;
      EXPECT_EQ(map.front(), 0);
      EXPECT_EQ(map.back(), source - 1);
   }
}

} // namespace
