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

// Each call adds one of the three pictures, once or twice, into the source
// buffer only. Which one is the generator's: over many seeds every combination
// comes up, none far more often than the others.
TEST_F(Ignite, AddsOneOfThePicturesOnceOrTwiceIntoTheSource) {
   std::map<std::pair<int, int>, int> seen; // (slot, passes) -> calls
   const int calls = 600;
   for (unsigned seed = 1; seed <= calls; seed++) {
      srandom(seed);
      source_index = static_cast<int32_t>(seed % 2);
      target_index = 1 - source_index;
      fill(flame_buffers[0], 0);
      fill(flame_buffers[1], 0);
      ignite();
      SCOPED_TRACE(seed);
      EXPECT_EQ(pixels_of(flame_buffers[target_index]), std::vector<uint8_t>(64000, 0));
      const auto fed = pixels_of(flame_buffers[source_index]);
      ASSERT_EQ(fed, std::vector<uint8_t>(64000, fed[0])) << "one uniform picture";
      bool known = false;
      for (int slot = 0; slot < 3; slot++)
         for (int passes = 1; passes <= 2; passes++)
            if (fed[0] == passes * (picture_heat[slot] / 2)) {
               seen[{slot, passes}]++;
               known = true;
            }
      ASSERT_TRUE(known) << "added " << int(fed[0]);
   }
   EXPECT_EQ(seen.size(), 6u) << "every picture, once and twice";
   // 100 expected each; these bounds are six standard deviations away.
   for (const auto &[outcome, count] : seen) {
      EXPECT_GE(count, 45) << "picture " << outcome.first << ", " << outcome.second << " passes";
      EXPECT_LE(count, 160) << "picture " << outcome.first << ", " << outcome.second << " passes";
   }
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
