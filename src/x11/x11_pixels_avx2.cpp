// Compiled for AVX2 and only called where the CPU reports it: 32 indices a
// turn become 32 pixels with saturating byte arithmetic, no table.
#include "x11_pixels_ramps.h"

#include <immintrin.h>

namespace {

using reg = __m256i;

// One channel's ramps as registers, made once per conversion.
struct channel_registers {
   reg first;
   int rising, falling;
   reg rise_after[most_ramps], rise_length[most_ramps];
   reg fall_after[most_ramps], fall_length[most_ramps];
};

channel_registers registers_of(const channel_ramps &c) {
   channel_registers r{};
   r.first = _mm256_set1_epi8(static_cast<char>(c.first));
   r.rising = c.rising;
   r.falling = c.falling;
   for (int k = 0; k < most_ramps; k++) {
      r.rise_after[k] = _mm256_set1_epi8(static_cast<char>(c.rise_after[k]));
      r.rise_length[k] = _mm256_set1_epi8(static_cast<char>(c.rise_length[k]));
      r.fall_after[k] = _mm256_set1_epi8(static_cast<char>(c.fall_after[k]));
      r.fall_length[k] = _mm256_set1_epi8(static_cast<char>(c.fall_length[k]));
   }
   return r;
}

// The channel's 6-bit values (exact modulo 256, so exact), widened to 8 bits
// by repeating the top two bits below: v * 4 + v / 16.
reg channel_of(const channel_registers &c, reg index) {
   reg v = c.first;
   for (int k = 0; k < c.rising; k++)
      v = _mm256_add_epi8(
          v, _mm256_min_epu8(_mm256_subs_epu8(index, c.rise_after[k]), c.rise_length[k]));
   for (int k = 0; k < c.falling; k++)
      v = _mm256_sub_epi8(
          v, _mm256_min_epu8(_mm256_subs_epu8(index, c.fall_after[k]), c.fall_length[k]));
   const reg four = _mm256_add_epi8(_mm256_add_epi8(v, v), _mm256_add_epi8(v, v));
   const reg top = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(3));
   return _mm256_or_si256(four, top);
}

// Bytes 0..3 of 32 pixels into the pixels. The unpacks work within each
// 128-bit half, so the halves are put in order at the end.
void store_pixels(const reg (&bytes)[4], unsigned char *to) {
   const reg lo01 = _mm256_unpacklo_epi8(bytes[0], bytes[1]);
   const reg hi01 = _mm256_unpackhi_epi8(bytes[0], bytes[1]);
   const reg lo23 = _mm256_unpacklo_epi8(bytes[2], bytes[3]);
   const reg hi23 = _mm256_unpackhi_epi8(bytes[2], bytes[3]);
   const reg p0 = _mm256_unpacklo_epi16(lo01, lo23); // pixels 0-3 and 16-19
   const reg p1 = _mm256_unpackhi_epi16(lo01, lo23); // 4-7 and 20-23
   const reg p2 = _mm256_unpacklo_epi16(hi01, hi23); // 8-11 and 24-27
   const reg p3 = _mm256_unpackhi_epi16(hi01, hi23); // 12-15 and 28-31
   reg *out = reinterpret_cast<reg *>(to);
   _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p1, 0x20));
   _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
   _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
   _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

} // namespace

void convert_ramps_avx2(const ramp_palette &palette, const unsigned char *const *screen_rows,
                        unsigned char *const *image_rows, int x, int y, int w, int h) {
   const channel_registers channels[3] = {registers_of(palette.channel[0]),
                                          registers_of(palette.channel[1]),
                                          registers_of(palette.channel[2])};
   for (int row = y; row < y + h; row++) {
      const unsigned char *from = screen_rows[row] + x;
      unsigned char *to = image_rows[row] + 4 * x;
      for (int i = 0; i < w; i += 32) {
         const reg index = _mm256_loadu_si256(reinterpret_cast<const reg *>(from + i));
         reg bytes[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                         _mm256_setzero_si256()};
         for (int c = 0; c < 3; c++)
            bytes[palette.byte_of[c]] = channel_of(channels[c], index);
         store_pixels(bytes, to + 4 * i);
      }
   }
}
