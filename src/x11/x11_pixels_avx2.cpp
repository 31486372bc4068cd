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
// 128-bit half; the indices were loaded in the order that makes them come out
// in order (see in_unpack_order).
void store_pixels(const reg (&bytes)[4], unsigned char *to) {
   const reg lo01 = _mm256_unpacklo_epi8(bytes[0], bytes[1]);
   const reg hi01 = _mm256_unpackhi_epi8(bytes[0], bytes[1]);
   const reg lo23 = _mm256_unpacklo_epi8(bytes[2], bytes[3]);
   const reg hi23 = _mm256_unpackhi_epi8(bytes[2], bytes[3]);
   reg *out = reinterpret_cast<reg *>(to);
   _mm256_storeu_si256(out, _mm256_unpacklo_epi16(lo01, lo23));
   _mm256_storeu_si256(out + 1, _mm256_unpackhi_epi16(lo01, lo23));
   _mm256_storeu_si256(out + 2, _mm256_unpacklo_epi16(hi01, hi23));
   _mm256_storeu_si256(out + 3, _mm256_unpackhi_epi16(hi01, hi23));
}

// Groups of four indices 0, 2, 4, 6 in the low half and 1, 3, 5, 7 in the
// high one, so that each unpack above yields eight pixels in order.
reg in_unpack_order(reg index) {
   return _mm256_permutevar8x32_epi32(index, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// Inlined where it is called, so that the common byte orders below are
// constants and the four bytes stay in registers.
[[gnu::always_inline]] inline void convert_rows(const channel_registers (&channels)[3], int red,
                                                int green, int blue,
                                                const unsigned char *const *screen_rows,
                                                unsigned char *const *image_rows, int x, int y,
                                                int w, int h) {
   for (int row = y; row < y + h; row++) {
      const unsigned char *from = screen_rows[row] + x;
      unsigned char *to = image_rows[row] + 4 * x;
      for (int i = 0; i < w; i += 32) {
         const reg index =
             in_unpack_order(_mm256_loadu_si256(reinterpret_cast<const reg *>(from + i)));
         reg bytes[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                         _mm256_setzero_si256()};
         bytes[red] = channel_of(channels[0], index);
         bytes[green] = channel_of(channels[1], index);
         bytes[blue] = channel_of(channels[2], index);
         store_pixels(bytes, to + 4 * i);
      }
   }
}

} // namespace

void convert_ramps_avx2(const ramp_palette &palette, const unsigned char *const *screen_rows,
                        unsigned char *const *image_rows, int x, int y, int w, int h) {
   const channel_registers channels[3] = {registers_of(palette.channel[0]),
                                          registers_of(palette.channel[1]),
                                          registers_of(palette.channel[2])};
   const int *b = palette.byte_of;
   if (b[0] == 2 && b[1] == 1 && b[2] == 0) // BGRX, the usual 24-bit visual
      convert_rows(channels, 2, 1, 0, screen_rows, image_rows, x, y, w, h);
   else if (b[0] == 0 && b[1] == 1 && b[2] == 2)
      convert_rows(channels, 0, 1, 2, screen_rows, image_rows, x, y, w, h);
   else
      convert_rows(channels, b[0], b[1], b[2], screen_rows, image_rows, x, y, w, h);
}
