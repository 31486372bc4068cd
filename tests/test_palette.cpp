#include "flame.h"
#include "support/fire_palette.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct entry {
   int index, r, g, b;
};

// The ramp's corners.
const entry corners[] = {
    {0, 0, 0, 1},     {15, 0, 0, 16},    {16, 1, 0, 15},    {31, 16, 0, 0},
    {32, 17, 0, 0},   {78, 63, 0, 0},    {79, 63, 1, 0},    {141, 63, 63, 0},
    {142, 63, 63, 1}, {204, 63, 63, 63}, {205, 63, 63, 63}, {255, 63, 63, 63},
};

// What a picture load could leave behind: arbitrary bytes everywhere.
void scribble_over_palette(unsigned seed) {
   srand(seed);
   for (auto &e : flame_palette) {
      e.r = static_cast<unsigned char>(rand());
      e.g = static_cast<unsigned char>(rand());
      e.b = static_cast<unsigned char>(rand());
      e.filler = static_cast<unsigned char>(rand());
   }
}

TEST(FlamePalette, CornersAreTheRampsTurningPoints) {
   build_flame_palette();
   for (const entry &c : corners) {
      SCOPED_TRACE(c.index);
      EXPECT_EQ(flame_palette[c.index].r, c.r);
      EXPECT_EQ(flame_palette[c.index].g, c.g);
      EXPECT_EQ(flame_palette[c.index].b, c.b);
   }
}

TEST(FlamePalette, EveryEntryOverWhateverTheLoadsLeftKeepsOnlyTheFiller) {
   for (unsigned seed : {1u, 2u, 3u}) {
      scribble_over_palette(seed);
      PALETTE before;
      memcpy(before, flame_palette, sizeof before);
      build_flame_palette();
      for (int i = 0; i < 256; i++) {
         SCOPED_TRACE(i);
         const fire_colour e = fire_ramp(i);
         EXPECT_EQ(flame_palette[i].r, e.r);
         EXPECT_EQ(flame_palette[i].g, e.g);
         EXPECT_EQ(flame_palette[i].b, e.b);
         EXPECT_EQ(flame_palette[i].filler, before[i].filler);
      }
   }
}

TEST(FlamePalette, SixBitComponentsChangingByAtMostOneBetweenNeighbours) {
   build_flame_palette();
   for (int i = 0; i < 256; i++) {
      const RGB &c = flame_palette[i];
      EXPECT_LE(c.r, 63);
      EXPECT_LE(c.g, 63);
      EXPECT_LE(c.b, 63);
      if (i > 0) {
         const RGB &p = flame_palette[i - 1];
         EXPECT_LE(std::abs(c.r - p.r), 1) << i;
         EXPECT_LE(std::abs(c.g - p.g), 1) << i;
         EXPECT_LE(std::abs(c.b - p.b), 1) << i;
      }
   }
}

TEST(FlamePalette, BuildingTwiceEqualsBuildingOnce) {
   build_flame_palette();
   PALETTE once;
   memcpy(once, flame_palette, sizeof once);
   build_flame_palette();
   EXPECT_EQ(memcmp(once, flame_palette, sizeof once), 0);
}

} // namespace
