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

// Built over whatever the picture loads left, or over an earlier build, every
// entry is the ramp's (so six-bit, moving by at most one step between
// neighbours, as fire_ramp does) and keeps only its filler byte.
TEST(FlamePalette, EveryEntryOverWhateverTheLoadsLeftKeepsOnlyTheFiller) {
   for (unsigned seed : {1u, 2u, 3u, 0u}) {
      SCOPED_TRACE(seed ? "scribbled with seed " + std::to_string(seed) : "built before");
      if (seed)
         scribble_over_palette(seed);
      else
         build_flame_palette();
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

// The reference ramp itself: six-bit components, each moving by at most one
// between neighbouring entries, from dark blue to white.
TEST(FireRamp, IsSixBitAndSmooth) {
   for (int i = 0; i < 256; i++) {
      const fire_colour c = fire_ramp(i);
      for (int component : {c.r, c.g, c.b}) {
         EXPECT_GE(component, 0) << i;
         EXPECT_LE(component, 63) << i;
      }
      if (i > 0) {
         const fire_colour p = fire_ramp(i - 1);
         EXPECT_LE(std::abs(c.r - p.r), 1) << i;
         EXPECT_LE(std::abs(c.g - p.g), 1) << i;
         EXPECT_LE(std::abs(c.b - p.b), 1) << i;
      }
   }
}

// The widening of a 6-bit component to a 24-bit screen's 8 bits that every
// screenshot check uses, against the colours measured in the library's own
// 320x200 window (allegro.cfg naming XWIN) on Xvfb at 24 bits.
TEST(FireOnScreen, WidensAsMeasuredOnA24BitScreen) {
   for (const measured_widening &m : measured_widenings) {
      SCOPED_TRACE(m.six);
      EXPECT_EQ(widen_six_bits(m.six), m.eight);
   }
}

} // namespace
