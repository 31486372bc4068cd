// The window's arithmetic, without a display: the largest centred 4:3 area,
// the opening size, the bars around the pictures, the pictures on monitors,
// and the nearest-neighbour map, each against figures or a rule worked out here.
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

// Every pixel of the window is either a picture's or one bar's, never both:
// one picture, as in the demo's own window, and one on each monitor a window
// drawn into spans (two alike, of different sizes, with a gap between).
TEST(BlackBars, CoverTheWindowBesideThePicturesExactlyOnce) {
   struct bars_case {
      int w, h;
      std::vector<area> pictures;
   };
   std::vector<bars_case> cases;
   for (const fit_case &c : fits)
      cases.push_back({c.w, c.h, {c.picture}});
   cases.push_back({384, 108, {{24, 0, 144, 108}, {216, 0, 144, 108}}});
   cases.push_back({320, 108, {{24, 0, 144, 108}, {192, 3, 128, 96}}});
   cases.push_back({192, 216, {{24, 0, 144, 108}, {24, 108, 144, 108}}});
   cases.push_back({100, 50, {{10, 10, 20, 15}, {60, 5, 12, 9}, {40, 30, 8, 6}}});
   for (const bars_case &c : cases) {
      const area window{0, 0, c.w, c.h};
      const std::vector<area> bars = black_bars(window, c.pictures);
      std::vector<int> covered(static_cast<size_t>(c.w) * c.h, 0);
      auto cover = [&](const area &a) {
         for (int y = a.y; y < a.y + a.h; y++)
            for (int x = a.x; x < a.x + a.w; x++)
               covered[static_cast<size_t>(y) * c.w + x]++;
      };
      for (const area &p : c.pictures)
         cover(p);
      for (const area &bar : bars) {
         EXPECT_TRUE(bar.w > 0 && bar.h > 0);
         ASSERT_TRUE(bar.x >= 0 && bar.y >= 0 && bar.x + bar.w <= c.w && bar.y + bar.h <= c.h);
         cover(bar);
      }
      if (c.pictures.size() == 1) {
         EXPECT_LE(bars.size(), 4u);
      }
      for (size_t i = 0; i < covered.size(); i++)
         ASSERT_EQ(covered[i], 1) << c.w << "x" << c.h << " at " << i % c.w << "," << i / c.w;
   }
}

// On a monitor: 90 % of that monitor, centred on it; a 192 dpi 4K monitor
// fits the same way as any other.
TEST(OpeningArea, IsCentredOnItsMonitor) {
   for (const auto &[monitor, window] :
        {std::pair{area{0, 0, 1920, 1080}, area{320, 60, 1280, 960}},
         std::pair{area{1920, 0, 1920, 1080}, area{2240, 60, 1280, 960}},
         std::pair{area{1920, 0, 1280, 1024}, area{2000, 92, 1120, 840}},
         std::pair{area{0, 1080, 1920, 1080}, area{320, 1140, 1280, 960}},
         std::pair{area{3840, 0, 3840, 2160}, area{4480, 120, 2560, 1920}}}) {
      const area a = opening_area(monitor);
      EXPECT_TRUE(same(a, window)) << describe(monitor) << ": " << describe(a);
   }
}

// Two 1920x1080 side by side, 1920x1080 beside 1280x1024 (the root 3200x1080,
// its bottom right shown by none), and one above the other.
const std::vector<area> side_by_side{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
const std::vector<area> different{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
const std::vector<area> stacked{{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}};

TEST(PicturesOnMonitors, OneOnEachMonitorAWindowSpans) {
   struct pictures_case {
      const char *what;
      std::vector<area> monitors;
      area window;
      std::vector<area> pictures;
   };
   const pictures_case cases[] = {
       {"root, side by side",
        side_by_side,
        {0, 0, 3840, 1080},
        {{240, 0, 1440, 1080}, {2160, 0, 1440, 1080}}},
       {"root, of different sizes",
        different,
        {0, 0, 3200, 1080},
        {{240, 0, 1440, 1080}, {1920, 32, 1280, 960}}},
       {"root, one above the other",
        stacked,
        {0, 0, 1920, 2160},
        {{240, 0, 1440, 1080}, {240, 1080, 1440, 1080}}},
       // The daemon's window on one monitor, a preview in a dialog: one picture.
       {"the right monitor's window", side_by_side, {1920, 0, 1920, 1080}, {{240, 0, 1440, 1080}}},
       {"the small monitor's window", different, {1920, 0, 1280, 1024}, {{0, 32, 1280, 960}}},
       {"a preview", side_by_side, {100, 100, 320, 240}, {{0, 0, 320, 240}}},
       {"one screen", {{0, 0, 1920, 1080}}, {0, 0, 1920, 1080}, {{240, 0, 1440, 1080}}},
       // Across the bezel: each part, 920x1080 and 1000x1080, at 4:3.
       {"across the bezel",
        side_by_side,
        {1000, 0, 1920, 1080},
        {{0, 195, 920, 690}, {920, 165, 1000, 750}}},
   };
   for (const pictures_case &c : cases) {
      const std::vector<area> p = pictures_on_monitors(c.window, c.monitors);
      std::string seen;
      for (const area &a : p)
         seen += describe(a) + " ";
      ASSERT_EQ(p.size(), c.pictures.size()) << c.what << ": " << seen;
      for (size_t i = 0; i < p.size(); i++)
         EXPECT_TRUE(same(p[i], c.pictures[i])) << c.what << ": " << seen;
   }
}

TEST(Monitors, ThePointersAndTheOneShowingMostOfAWindow) {
   EXPECT_EQ(monitor_at(side_by_side, 100, 100), 0);
   EXPECT_EQ(monitor_at(side_by_side, 1920, 0), 1);
   EXPECT_EQ(monitor_at(side_by_side, 3839, 1079), 1);
   EXPECT_EQ(monitor_at(stacked, 5, 1080), 1);
   // Where no monitor shows (below the small one), the nearest.
   EXPECT_EQ(monitor_at(different, 3100, 1070), 1);
   EXPECT_EQ(monitor_at(different, 1900, 1070), 0);
   EXPECT_EQ(monitor_at({}, 0, 0), -1);
   EXPECT_EQ(monitor_showing_most(side_by_side, {320, 60, 1280, 960}), 0);
   EXPECT_EQ(monitor_showing_most(side_by_side, {1700, 60, 1280, 960}), 1);
   EXPECT_EQ(monitor_showing_most(side_by_side, {900, 60, 1280, 960}), 0);
   EXPECT_EQ(monitor_showing_most(stacked, {320, 700, 1280, 960}), 1);
   EXPECT_EQ(monitor_showing_most(side_by_side, {5000, 60, 100, 100}), 1);
}

// A mirror shows nothing another monitor does not: left out, the first of
// two alike kept; monitors that only touch or overlap in part stay.
TEST(Monitors, MirrorsAreLeftOut) {
   const std::vector<area> mirrored{{0, 0, 1920, 1080}, {0, 0, 1024, 768}, {0, 0, 1920, 1080}};
   const std::vector<area> kept = distinct_monitors(mirrored);
   ASSERT_EQ(kept.size(), 1u);
   EXPECT_TRUE(same(kept[0], mirrored[0]));
   const std::vector<area> overlapping{{0, 0, 1920, 1080}, {1800, 0, 1920, 1080}};
   EXPECT_EQ(distinct_monitors(overlapping).size(), 2u);
   EXPECT_EQ(distinct_monitors(side_by_side).size(), 2u);
   EXPECT_EQ(distinct_monitors(different).size(), 2u);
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
