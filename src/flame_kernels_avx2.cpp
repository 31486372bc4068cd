#include "flame_kernels_x86.h"
#include "flame_kernels_x86_impl.h"

#include <immintrin.h>

namespace {

struct avx2_ops {
   using reg = __m256i;
   static constexpr int width = 32;
   static reg load(const uint8_t *p) {
      return _mm256_loadu_si256(reinterpret_cast<const reg *>(p));
   }
   static void store(uint8_t *p, reg v) { _mm256_storeu_si256(reinterpret_cast<reg *>(p), v); }
   static reg low_bytes(reg v) { return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF)); }
   static reg high_bytes(reg v) { return _mm256_srli_epi16(v, 8); }
   static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
   // Sums of up to 2040 shifted right by 3, packed back into bytes.
   static reg eighths(reg even, reg odd) {
      return _mm256_blendv_epi8(_mm256_srli_epi16(even, 3), _mm256_slli_epi16(odd, 5),
                                _mm256_set1_epi16(int16_t(0xFF00)));
   }
   // Less 3 where the value is above 2: v - 3 wraps to above v exactly where
   // v is below 3.
   static reg cool(reg v) { return _mm256_min_epu8(_mm256_sub_epi8(v, _mm256_set1_epi8(3)), v); }
   // What one pass adds, (p >> 1) & 0x7F, and what two add in one saturating
   // step, p & 0xFE.
   static reg halved(reg p) {
      return _mm256_and_si256(_mm256_srli_epi16(p, 1), _mm256_set1_epi8(0x7F));
   }
   static reg halved_twice(reg p) { return _mm256_and_si256(p, _mm256_set1_epi8(-2)); }
   static reg add_saturated(reg a, reg b) { return _mm256_adds_epu8(a, b); }
};

} // namespace

void burn_frame_avx2(source_rows source, target_rows target) {
   burn_frame_simd<avx2_ops>(source, target);
}

void add_heat_avx2(source_rows picture, target_rows buffer, int passes) {
   add_heat_simd<avx2_ops>(picture, buffer, passes);
}
