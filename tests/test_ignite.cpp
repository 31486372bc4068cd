// Ignition: the arithmetic of a pass, and which picture is added how often.
#include "flame.h"
#include "flame_kernels.h"
#include "support/bitmaps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

struct add_case {
   int buffer, picture, passes, expected;
};

class AddHeat : public testing::TestWithParam<add_case> {
 protected:
   void SetUp() override { start_library_without_display(); }
};

// Uniform bitmaps, so every pixel, edges included, must come out the same.
TEST_P(AddHeat, AddsHalfThePictureHeldAt255) {
   const add_case c = GetParam();
   bitmap_ptr buffer = make_bitmap(320, 200, c.buffer), picture = make_bitmap(320, 200, c.picture);
   add_heat(picture->line, buffer->line, c.passes);
   for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++) {
         ASSERT_EQ(buffer->line[y][x], c.expected) << "at " << x << "," << y;
         ASSERT_EQ(picture->line[y][x], c.picture);
      }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddHeat,
    testing::Values(add_case{100, 50, 1, 125}, add_case{100, 50, 2, 150},
                    add_case{200, 255, 1, 255}, add_case{255, 255, 2, 255}, add_case{0, 1, 1, 0},
                    add_case{0, 1, 2, 0},                           // the low bit is lost
                    add_case{0, 255, 2, 254}, add_case{0, 3, 2, 2}, // twice the halved value
                    add_case{255, 0, 1, 255}, add_case{9, 0, 2, 9}, add_case{128, 254, 1, 255},
                    add_case{1, 254, 2, 255}, add_case{0, 254, 2, 254}));

// ignite() itself, on the shared state.
class Ignite : public testing::Test {
 protected:
   void SetUp() override {
      start_library_without_display();
      for (int i = 0; i < 2; i++)
         buffers[i] = make_bitmap(320, 200, 0), flame_buffers[i] = buffers[i].get();
      for (int i = 0; i < 3; i++)
         pictures[i] = make_bitmap(320, 200, picture_heat[i]),
         ignition_images[i] = pictures[i].get();
      source_index = 0;
      target_index = 1;
   }
   void TearDown() override {
      for (auto &b : flame_buffers)
         b = nullptr;
      for (auto &p : ignition_images)
         p = nullptr;
   }

   // Halves 10, 30 and 50, doubled 20, 60 and 100: every outcome is distinct.
   const int picture_heat[3] = {20, 60, 100};
   bitmap_ptr buffers[2], pictures[3];
};

TEST_F(Ignite, PassesAndPictureComeFromTheNextTwoDraws) {
   std::map<std::pair<int, int>, int> seen; // (slot, passes) -> calls
   for (unsigned seed = 1; seed <= 120; seed++) {
      srandom(seed);
      const long r1 = random(), r2 = random();
      const int passes = static_cast<int>(r1 % 2) + 1, slot = static_cast<int>(r2 % 3);
      srandom(seed);
      source_index = static_cast<int32_t>(seed % 2);
      target_index = 1 - source_index;
      fill(flame_buffers[0], 0);
      fill(flame_buffers[1], 0);
      ignite();
      SCOPED_TRACE(seed);
      const int added = passes * (picture_heat[slot] >> 1);
      EXPECT_EQ(pixels_of(flame_buffers[source_index]), std::vector<uint8_t>(64000, added));
      EXPECT_EQ(pixels_of(flame_buffers[target_index]), std::vector<uint8_t>(64000, 0));
      seen[{slot, passes}]++;
   }
   EXPECT_EQ(seen.size(), 6u) << "every picture, once and twice";
   for (int i = 0; i < 3; i++)
      EXPECT_EQ(pixels_of(ignition_images[i]), std::vector<uint8_t>(64000, picture_heat[i]));
}

TEST_F(Ignite, AZeroPictureStillTakesTwoDraws) {
   for (auto &p : pictures)
      fill(p.get(), 0);
   fill(flame_buffers[0], 33);
   srandom(42);
   random(), random();
   const long third = random();
   srandom(42);
   ignite();
   EXPECT_EQ(random(), third);
   EXPECT_EQ(pixels_of(flame_buffers[0]), std::vector<uint8_t>(64000, 33));
}

} // namespace
