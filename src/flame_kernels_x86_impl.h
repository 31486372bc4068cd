// Both x86 paths from one source: each including file supplies an ops struct
// for its register width. Everything here has internal linkage, so the SSE2 and
// AVX2 instantiations can never be merged by the linker.
#pragma once

#include "flame_kernels.h"

namespace {

// The burn kernel works in 16-bit lanes: the low byte of each lane is an "even"
// pixel, the high byte the "odd" one beside it, so sums up to 2040 fit without
// unpacking. Loading a row at x - 1 and at x + 1 gives, per lane k, the pixels
// x-1+2k, x+2k (left) and x+1+2k, x+2+2k (right).
template <class V> struct row_sums {
   typename V::reg three_even, three_odd; // left + centre + right
   typename V::reg sides_even, sides_odd; // left + right, centre excluded
};

template <class V> inline row_sums<V> sum_row(const uint8_t *row, int x) {
   const auto left = V::load(row + x - 1), right = V::load(row + x + 1);
   const auto l_lo = V::low_bytes(left), l_hi = V::high_bytes(left);
   const auto r_lo = V::low_bytes(right), r_hi = V::high_bytes(right);
   row_sums<V> s;
   s.sides_even = V::add16(l_lo, r_lo);
   s.three_even = V::add16(s.sides_even, l_hi);
   s.sides_odd = V::add16(l_hi, r_hi);
   s.three_odd = V::add16(s.sides_odd, r_lo);
   return s;
}

// One target row from the sums of its three source rows.
template <class V>
inline void burn_row(uint8_t *out, const row_sums<V> &top, const row_sums<V> &middle,
                     const row_sums<V> &bottom) {
   const auto even = V::add16(V::add16(top.three_even, middle.sides_even), bottom.three_even);
   const auto odd = V::add16(V::add16(top.three_odd, middle.sides_odd), bottom.three_odd);
   V::store(out, V::cool(V::eighths(even, odd)));
}

// Walks down vertical strips so each source row is summed once per strip and
// reused as the top, middle and bottom row of three targets. The 198 target
// rows go in three bands, which keeps a strip's rows in the first-level cache
// for the next strip, and three rows a turn, so the sums change roles without
// being copied.
template <class V> void burn_frame_simd(source_rows source, target_rows target) {
   constexpr int band = burnt_rows / 3;
   static_assert(band * 3 == burnt_rows && band % 3 == 0, "three bands of whole turns");
   for (int first = 0; first < burnt_rows; first += band) {
      for (int strip = first_burnt_column; strip <= last_burnt_column; strip += V::width) {
         // The last strip is pulled left to end at the last column; the overlap is
         // recomputed from the same source, so it is written twice with one value.
         const int x =
             strip + V::width - 1 <= last_burnt_column ? strip : last_burnt_column + 1 - V::width;
         row_sums<V> a = sum_row<V>(source[first], x);
         row_sums<V> b = sum_row<V>(source[first + 1], x);
         for (int y = first; y < first + band; y += 3) {
            const row_sums<V> c = sum_row<V>(source[y + 2], x);
            burn_row<V>(target[y] + x, a, b, c);
            a = sum_row<V>(source[y + 3], x);
            burn_row<V>(target[y + 1] + x, b, c, a);
            b = sum_row<V>(source[y + 4], x);
            burn_row<V>(target[y + 2] + x, c, a, b);
         }
      }
   }
}

template <class V, bool twice> void add_heat_rows(source_rows picture, target_rows buffer) {
   for (int y = 0; y < flame_height; y++) {
      const uint8_t *p = picture[y];
      uint8_t *b = buffer[y];
      for (int x = 0; x < flame_width; x += V::width) {
         const auto heat = twice ? V::halved_twice(V::load(p + x)) : V::halved(V::load(p + x));
         V::store(b + x, V::add_saturated(V::load(b + x), heat));
      }
   }
}

// Two passes held at 255 equal one saturating add of twice the halved value.
template <class V> void add_heat_simd(source_rows picture, target_rows buffer, int passes) {
   if (passes == 1)
      add_heat_rows<V, false>(picture, buffer);
   else
      add_heat_rows<V, true>(picture, buffer);
}

} // namespace
