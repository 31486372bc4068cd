/*
 * Builds 8-bit bitmaps for tests, with contents fixed by a value or seed, and copies them out as
 * bytes or PCX files. The library has to be started before a bitmap is made.
 */
#include "bitmaps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

void start_library_without_display() {
   // A static initialiser runs once, so later calls reuse the first result, even a failure.
   static const bool started = [] { return install_allegro(SYSTEM_NONE, &errno, atexit) == 0; }();
   ASSERT_TRUE(started) << allegro_error;
   set_color_depth(8);
}

bitmap_ptr make_bitmap(int w, int h, int value) {
   // create_bitmap takes the current colour depth; at 8, each pixel is one byte of line[y].
   set_color_depth(8);
   bitmap_ptr b(create_bitmap(w, h));
   if (b)
      clear_to_color(b.get(), value);
   return b;
}

bitmap_ptr random_bitmap(unsigned seed) {
   bitmap_ptr b = make_bitmap(320, 200, 0);
   std::mt19937 gen(seed);
   // Half of the pixels near the interesting values: 0-3, the 23/24 and
   // 252-255 boundaries; the rest uniform.
   const int near[] = {0, 1, 2, 3, 4, 22, 23, 24, 25, 39, 40, 41, 252, 253, 254, 255};
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++) {
         const unsigned r = gen();
         // Bit 0 picks the source: r = 43 is odd, so (43 >> 1) % 16 = 5 gives near[5] = 22; an
         // even r gives bits 8 to 15.
         b->line[y][x] = static_cast<uint8_t>(r & 1 ? near[(r >> 1) % 16] : (r >> 8) & 0xFF);
      }
   return b;
}

bitmap_ptr faint_bitmap(unsigned seed) {
   bitmap_ptr b = make_bitmap(320, 200, 0);
   std::mt19937 gen(seed);
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         b->line[y][x] = static_cast<uint8_t>(gen() % 8);
   return b;
}

std::vector<uint8_t> pixels_of(const BITMAP *b) {
   std::vector<uint8_t> out;
   out.reserve(320 * 200);
   for (int y = 0; y < 200; y++)
      out.insert(out.end(), b->line[y], b->line[y] + 320);
   return out;
}

void fill(BITMAP *b, int value) { clear_to_color(b, value); }

void save_picture(const std::string &path, const BITMAP *b) {
   PALETTE grey;
   // Palette components run from 0 to 63, hence 255 >> 2 = 63.
   for (int i = 0; i < 256; i++)
      grey[i].r = grey[i].g = grey[i].b = static_cast<unsigned char>(i >> 2);
   ASSERT_EQ(save_pcx(path.c_str(), const_cast<BITMAP *>(b), grey), 0) << path;
}
