// Straightforward versions of the two flame kernels, written from their
// definitions one pixel at a time: what the fast kernels are checked against
// and timed beside.
#pragma once

#include <cstdint>

inline void reference_burn(const uint8_t *const *source, uint8_t *const *target) {
   for (int y = 0; y <= 197; y++)
      for (int x = 1; x <= 318; x++) {
         int sum = 0;
         for (int dy = 0; dy <= 2; dy++)
            for (int dx = -1; dx <= 1; dx++)
               if (!(dy == 1 && dx == 0))
                  sum += source[y + dy][x + dx];
         int v = sum >> 3;
         if (v > 2)
            v -= 3;
         target[y][x] = static_cast<uint8_t>(v);
      }
}

inline void reference_add_heat(const uint8_t *const *picture, uint8_t *const *buffer, int passes) {
   for (int pass = 0; pass < passes; pass++)
      for (int y = 0; y <= 199; y++)
         for (int x = 0; x <= 319; x++) {
            int n = buffer[y][x] + (picture[y][x] >> 1);
            if (n > 255)
               n = 255;
            buffer[y][x] = static_cast<uint8_t>(n);
         }
}
