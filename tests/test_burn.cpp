// The burn step's arithmetic on real library bitmaps.
#include "flame_kernels.h"
#include "support/bitmaps.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs burn_frame from one library bitmap into another and checks the target pixel by pixel. A
// target at x,y takes its heat from eight source pixels: columns x-1 to x+1 of rows y to y+2,
// without x,y+1. The expected values are those of the eight's mean, rounded down, less 3 once it
// reaches 3. Each test starts with a fresh source of zeros and a target filled with a marker, and
// may replace either before it burns.
class Burn : public testing::Test {
 protected:
   void SetUp() override {
      start_library_without_display();
      source = make_bitmap(320, 200, 0);
      target = make_bitmap(320, 200, 77); // 77: "not written" marker
   }
   // The kernel gets row pointers and no size, so the bitmaps must be at least 320x200.
   void burn() { burn_frame(source->line, target->line); }
   // The targets whose neighbours all exist: y + 2 must stay within row 199, and x - 1 and x + 1
   // within columns 0 to 319. Row 0 is included because the neighbourhood reaches only downwards.
   bool written(int x, int y) const { return y <= 197 && x >= 1 && x <= 318; }

   bitmap_ptr source, target;
};

struct uniform_case {
   int value, expected;
};

// Burn is already a testing::Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class BurnUniform : public Burn, public testing::WithParamInterface<uniform_case> {};

TEST_P(BurnUniform, WritesTheCooledValueAndLeavesTheEdges) {
   fill(source.get(), GetParam().value);
   burn();
   for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++)
         ASSERT_EQ(target->line[y][x], written(x, y) ? GetParam().expected : 77)
             << "at " << x << "," << y;
}

// In a uniform source the mean is the value itself. 2 stays 2, while 3 is the first to be cooled
// and drops to 0; 255 gives 252.
INSTANTIATE_TEST_SUITE_P(Values, BurnUniform,
                         testing::Values(uniform_case{0, 0}, uniform_case{1, 1}, uniform_case{2, 2},
                                         uniform_case{3, 0}, uniform_case{4, 1},
                                         uniform_case{255, 252}));

struct hot_pixel_case {
   int heat, around;
};

class BurnHotPixel : public Burn, public testing::WithParamInterface<hot_pixel_case> {};

// One hot source pixel reaches the eight targets whose neighbourhood holds it;
// the target right above it has it as its excluded centre.
TEST_P(BurnHotPixel, ReachesTheEightTargetsAroundItsOwnCentre) {
   const int x0 = 150, y0 = 100;
   source->line[y0][x0] = static_cast<uint8_t>(GetParam().heat);
   burn();
   for (int y = 0; y <= 197; y++)
      for (int x = 1; x <= 318; x++) {
         // For the pixel at 150,100 these are columns 149 to 151 of rows 98 to 100, nine targets;
         // taking out 150,99 leaves eight.
         const bool near = x >= x0 - 1 && x <= x0 + 1 && y >= y0 - 2 && y <= y0;
         const bool centre = x == x0 && y == y0 - 1;
         ASSERT_EQ(target->line[y][x], near && !centre ? GetParam().around : 0)
             << "at " << x << "," << y;
      }
}

// 255 / 8 is 31, cooled to 28; 23 / 8 is 2, below the threshold and kept; 24 / 8 is 3, cooled to
// 0; 40 / 8 is 5, cooled to 2.
INSTANTIATE_TEST_SUITE_P(Thresholds, BurnHotPixel,
                         testing::Values(hot_pixel_case{255, 28}, hot_pixel_case{23, 2},
                                         hot_pixel_case{24, 0}, hot_pixel_case{40, 2}));

TEST_F(Burn, LeavesTheSourceAndTheTargetsEdgesAlone) {
   // Different seeds, so an edge copied from the source would not pass for an untouched one.
   source = random_bitmap(11);
   target = random_bitmap(12);
   const auto source_before = pixels_of(source.get());
   const auto target_before = pixels_of(target.get());
   burn();
   EXPECT_EQ(pixels_of(source.get()), source_before);
   const auto after = pixels_of(target.get());
   for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++)
         if (!written(x, y)) {
            ASSERT_EQ(after[y * 320 + x], target_before[y * 320 + x]) << x << "," << y;
         }
}

TEST_F(Burn, NeverAddsHeatNorWritesAbove252) {
   source = random_bitmap(13);
   burn();
   for (int y = 0; y <= 197; y++)
      for (int x = 1; x <= 318; x++) {
         // The hottest of the eight pixels the target depends on, its excluded centre left out.
         int hottest = 0;
         for (int dy = 0; dy <= 2; dy++)
            for (int dx = -1; dx <= 1; dx++)
               if (dy != 1 || dx != 0)
                  hottest = std::max<int>(hottest, source->line[y + dy][x + dx]);
         ASSERT_LE(target->line[y][x], std::min(hottest, 252)) << x << "," << y;
      }
}

// Loaded pictures may be larger than 320x200: only the top-left part is used.
TEST_F(Burn, UsesOnlyTheTopLeftOfALargerBitmap) {
   bitmap_ptr big_source = make_bitmap(400, 260, 255), big_target = make_bitmap(400, 260, 9);
   burn_frame(big_source->line, big_target->line);
   // Column 319 and row 198 must keep the 9 even though this bitmap has neighbours beyond them:
   // the limits are those of 320x200, not of the bitmap.
   for (int y = 0; y < 260; y++)
      for (int x = 0; x < 400; x++)
         ASSERT_EQ(big_target->line[y][x], y <= 197 && x >= 1 && x <= 318 ? 252 : 9)
             << x << "," << y;
}

} // namespace
