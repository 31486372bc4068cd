#include "flame_kernels_x86.h"
#include "flame_kernels_x86_impl.h"

#include <immintrin.h>

namespace {

// 64 pixels a register; the byte and 16-bit operations are AVX-512BW's, and
// its masks pick bytes and lanes where the narrower paths blend and look up.
struct avx512_ops {
   using reg = __m512i;
   static constexpr int width = 64;
   static reg load(const uint8_t *p) { return _mm512_loadu_si512(p); }
   static void store(uint8_t *p, reg v) { _mm512_storeu_si512(p, v); }
   static reg low_bytes(reg v) { return _mm512_and_si512(v, _mm512_set1_epi16(0x00FF)); }
   static reg high_bytes(reg v) { return _mm512_srli_epi16(v, 8); }
   static reg add16(reg a, reg b) { return _mm512_add_epi16(a, b); }
   // Sums of up to 2040 shifted right by 3, packed back into bytes: the odd
   // bytes (each lane's high one) from the odd sums.
   static reg eighths(reg even, reg odd) {
      constexpr __mmask64 odd_bytes = 0xAAAAAAAAAAAAAAAAull;
      return _mm512_mask_blend_epi8(odd_bytes, _mm512_srli_epi16(even, 3),
                                    _mm512_slli_epi16(odd, 5));
   }
   // Less 3 where the value is above 2.
   static reg cool(reg v) {
      const __mmask64 above_2 = _mm512_cmpgt_epu8_mask(v, _mm512_set1_epi8(2));
      return _mm512_mask_sub_epi8(v, above_2, v, _mm512_set1_epi8(3));
   }
   // What one pass adds, (p >> 1) & 0x7F, and what two add in one saturating
   // step, p & 0xFE.
   static reg halved(reg p) {
      return _mm512_and_si512(_mm512_srli_epi16(p, 1), _mm512_set1_epi8(0x7F));
   }
   static reg halved_twice(reg p) { return _mm512_and_si512(p, _mm512_set1_epi8(-2)); }
   static reg add_saturated(reg a, reg b) { return _mm512_adds_epu8(a, b); }
};

} // namespace

void burn_frame_avx512(source_rows source, target_rows target) {
   burn_frame_simd<avx512_ops>(source, target);
}

void add_heat_avx512(source_rows picture, target_rows buffer, int passes) {
   add_heat_simd<avx512_ops>(picture, buffer, passes);
}
