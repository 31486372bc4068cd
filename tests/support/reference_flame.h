// The two flame kernels written again from their rules, on whole 320x200
// images and in a different way from every fast path (which all go row by row,
// summing neighbours directly): what the fast kernels are checked against and
// timed beside. A mistake shared with a fast path would have to be made twice,
// in two different shapes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// Target pixel (x, y) for y in 0..197, x in 1..318 is the sum of the eight
// source pixels around (x, y + 1), divided by 8, less 3 when that is at least 3.
// The eight-neighbour sum is the 3x3 block sum minus the centre, and every block
// sum comes from a summed-area table; columns are visited outer, rows inner.
inline void reference_burn(const uint8_t *const *source, uint8_t *const *target) {
   const int w = 320, h = 200;
   // area[y][x]: sum of source pixels in rows < y and columns < x.
   std::vector<long> table((h + 1) * (w + 1), 0);
   auto area = [&table](int x, int y) -> long & { return table[y * (w + 1) + x]; };
   for (int x = 1; x <= w; x++)
      for (int y = 1; y <= h; y++)
         area(x, y) = source[y - 1][x - 1] + area(x, y - 1) + area(x - 1, y) - area(x - 1, y - 1);
   // Sum of the block with columns left..right and rows top..bottom, inclusive.
   auto block = [&area](int left, int top, int right, int bottom) {
      return area(right + 1, bottom + 1) - area(right + 1, top) - area(left, bottom + 1) +
             area(left, top);
   };
   for (int x = 1; x <= w - 2; x++)
      for (int y = 0; y <= h - 3; y++) {
         const long around = block(x - 1, y, x + 1, y + 2) - source[y + 1][x];
         const long mean = around / 8;
         target[y][x] = static_cast<uint8_t>(mean >= 3 ? mean - 3 : mean);
      }
}

// Each pixel gets half its picture pixel (rounded down) added `passes` times,
// never going above 255; columns outer, the passes innermost.
inline void reference_add_heat(const uint8_t *const *picture, uint8_t *const *buffer, int passes) {
   for (int x = 0; x < 320; x++)
      for (int y = 0; y < 200; y++) {
         int heat = buffer[y][x];
         for (int pass = 1; pass <= passes; pass++)
            heat = std::min(255, heat + picture[y][x] / 2);
         buffer[y][x] = static_cast<uint8_t>(heat);
      }
}
