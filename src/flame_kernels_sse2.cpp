#include "flame_kernels_x86.h"
#include "flame_kernels_x86_impl.h"

#include <emmintrin.h>

namespace {

struct sse2_ops {
   using reg = __m128i;
   static constexpr int width = 16;
   static reg load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const reg *>(p)); }
   static void store(uint8_t *p, reg v) { _mm_storeu_si128(reinterpret_cast<reg *>(p), v); }
   static reg low_bytes(reg v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
   static reg high_bytes(reg v) { return _mm_srli_epi16(v, 8); }
   static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
   // Sums of up to 2040 shifted right by 3, packed back into bytes.
   static reg eighths(reg even, reg odd) {
      const reg high = _mm_and_si128(_mm_slli_epi16(odd, 5), _mm_set1_epi16(int16_t(0xFF00)));
      return _mm_or_si128(_mm_srli_epi16(even, 3), high);
   }
   // Less 3 where the value is above 2: v - 3 wraps to above v exactly where
   // v is below 3.
   static reg cool(reg v) { return _mm_min_epu8(_mm_sub_epi8(v, _mm_set1_epi8(3)), v); }
   // What one pass adds, (p >> 1) & 0x7F, and what two add in one saturating
   // step, p & 0xFE.
   static reg halved(reg p) { return _mm_and_si128(_mm_srli_epi16(p, 1), _mm_set1_epi8(0x7F)); }
   static reg halved_twice(reg p) { return _mm_and_si128(p, _mm_set1_epi8(-2)); }
   static reg add_saturated(reg a, reg b) { return _mm_adds_epu8(a, b); }
};

} // namespace

void burn_frame_sse2(source_rows source, target_rows target) {
   burn_frame_simd<sse2_ops>(source, target);
}

void add_heat_sse2(source_rows picture, target_rows buffer, int passes) {
   add_heat_simd<sse2_ops>(picture, buffer, passes);
}
