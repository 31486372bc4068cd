// Start-up, the present and shutdown in-process, against the real library on
// a private X server.
#include "common/demo_request.h"
#include "demo.h"
#include "flame.h"
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <unistd.h>

// Checks the demo's start-up, first present and burn steps inside the test process by comparing
// the Allegro screen with the demo's own buffers, pixel by pixel. The fixture moves into a folder
// holding the built pictures, then starts the library, keyboard and demo in that order, so every
// test begins from fresh buffers and indices. The present must come before the burn steps, whose
// test takes its bottom row from that first frame.
USE_PRIVATE_XVFB();

namespace {

class Shell : public testing::Test {
 protected:
   void SetUp() override {
      dir.add_built_pictures();
      ASSERT_EQ(chdir(dir.path.c_str()), 0);
      start_library(demo_request{});
      start_keyboard();
      init_demo();
   }
   void TearDown() override { shut_down(); }

   std::vector<uint8_t> screen_rows(int first, int count) const {
      std::vector<uint8_t> rows;
      for (int y = first; y < first + count; y++)
         for (int x = 0; x < 320; x++)
            rows.push_back(static_cast<uint8_t>(getpixel(screen, x, y)));
      return rows;
   }
   // Relies on a bitmap 320 pixels wide, one byte per pixel, row by row: rows 0 to 198 are bytes 0
   // to 63679. screen_rows() uses the same order, so the results compare directly.
   static std::vector<uint8_t> rows_of(const BITMAP *b, int first, int count) {
      const auto all = pixels_of(b);
      return std::vector<uint8_t>(all.begin() + first * 320, all.begin() + (first + count) * 320);
   }

   scratch_dir dir;
};

TEST_F(Shell, StartUpMakesTheWindowedModeAndTheFiveBitmaps) {
   EXPECT_EQ(gfx_driver->id, static_cast<int>(GFX_XWINDOWS)) << gfx_driver->name;
   EXPECT_EQ(SCREEN_W, 320);
   EXPECT_EQ(SCREEN_H, 200);
   EXPECT_EQ(bitmap_color_depth(screen), 8);
   for (BITMAP *b : {flame_buffers[0], flame_buffers[1], ignition_images[0], ignition_images[1],
                     ignition_images[2]}) {
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(bitmap_color_depth(b), 8);
      EXPECT_EQ(b->w, 320);
      EXPECT_EQ(b->h, 200);
   }
   EXPECT_EQ(pixels_of(flame_buffers[1]), std::vector<uint8_t>(64000, 0));
   // The first buffer must be a copy of the third image: the second burn step has it as target and
   // would otherwise draw over the image.
   EXPECT_NE(flame_buffers[0], ignition_images[2]);
   EXPECT_EQ(pixels_of(flame_buffers[0]), pixels_of(ignition_images[2]));
   EXPECT_NE(pixels_of(ignition_images[0]), pixels_of(ignition_images[1]));
   EXPECT_EQ(source_index, 0);
   EXPECT_EQ(target_index, 1);
}

TEST_F(Shell, OnlyEightBitBitmapsCanBeMade) {
   BITMAP *deep = create_bitmap_ex(32, 8, 8);
   EXPECT_EQ(deep, nullptr);
   if (deep)
      destroy_bitmap(deep);
}

TEST_F(Shell, FirstPresentShowsAll200RowsInTheFirePalette) {
   show_first_frame(demo_request{});
   EXPECT_EQ(screen_rows(0, 200), pixels_of(flame_buffers[0]));
   PALETTE installed;
   get_palette(installed);
   for (int i = 0; i < 256; i++) {
      EXPECT_EQ(installed[i].r, flame_palette[i].r) << i;
      EXPECT_EQ(installed[i].g, flame_palette[i].g) << i;
      EXPECT_EQ(installed[i].b, flame_palette[i].b) << i;
   }
   EXPECT_EQ(flame_palette[0].b, 1); // the fire palette, not the pictures' own
   EXPECT_EQ(flame_palette[255].r, 63);
}

TEST_F(Shell, BurnStepsPresentTheTargetAndSwapButKeepTheBottomRow) {
   show_first_frame(demo_request{});
   const auto bottom = screen_rows(199, 1);
   for (int step = 1; step <= 4; step++) {
      // Taken before the step, because burn_step() swaps the indices: after step 1 the source is 1
      // and the target 0.
      BITMAP *target = flame_buffers[target_index];
      burn_step();
      EXPECT_EQ(source_index, step % 2);
      EXPECT_EQ(target_index, 1 - step % 2);
      EXPECT_EQ(flame_buffers[source_index], target) << "the buffer just shown is read next";
      EXPECT_EQ(screen_rows(0, 199), rows_of(target, 0, 199));
      EXPECT_EQ(screen_rows(199, 1), bottom);
   }
}

} // namespace
