// Palette index -> window pixel. A table of 256 pixel values serves every
// palette; a palette whose channels rise and fall one step per index (the
// fire's does, like most gradients) is computed instead, 32 pixels at a time,
// in about half the lookups' time (see the README for the figures).
// The computed path is taken only when it gives every one of the 256 pixels
// the table holds.
#include "x11_pixels.h"
#include "common/colour.h"
#include "x11_pixels_ramps.h"

#include <cstring>

namespace {

pixel_layout layout{};
RGB colours[PAL_SIZE] = {};
uint32_t pixel32_of[PAL_SIZE] = {};
uint16_t pixel16_of[PAL_SIZE] = {};
ramp_palette ramps;
bool computed = false;

// A 6-bit palette component as the window's channel under `mask`: widened to
// 8 bits by repeating its top bits, as the library does, then rounded to the
// channel's own precision (5, 6, 8 or 10 bits).
unsigned long channel(int six, unsigned long mask) {
   if (!mask)
      return 0;
   const int shift = __builtin_ctzl(mask);
   const unsigned long top = mask >> shift;
   const unsigned long eight = static_cast<unsigned long>(eight_bit_channel(six));
   return (eight * top + 127) / 255 << shift;
}

// The rises and falls of one channel over the palette; false when it jumps by
// more than one step somewhere, or has too many of them.
bool find_ramps(const unsigned char *six, channel_ramps *c) {
   *c = channel_ramps{};
   c->first = six[0];
   int i = 1;
   while (i < PAL_SIZE) {
      const int step = six[i] - six[i - 1];
      if (step == 0) {
         i++;
         continue;
      }
      if (step != 1 && step != -1)
         return false;
      const int start = i;
      while (i < PAL_SIZE && six[i] - six[i - 1] == step)
         i++;
      int &count = step > 0 ? c->rising : c->falling;
      if (count == most_ramps)
         return false;
      (step > 0 ? c->rise_after : c->fall_after)[count] = static_cast<uint8_t>(start - 1);
      (step > 0 ? c->rise_length : c->fall_length)[count] = static_cast<uint8_t>(i - start);
      count++;
   }
   return true;
}

// Which byte of a 32-bit pixel an 8-bit channel fills; -1 for any other mask.
int byte_of(unsigned long mask) {
   for (int b = 0; b < 4; b++)
      if (mask == 0xFFul << (8 * b))
         return b;
   return -1;
}

bool cpu_has_avx2() {
#if X11_HAVE_RAMP_KERNEL
   __builtin_cpu_init();
   return __builtin_cpu_supports("avx2");
#else
   return false;
#endif
}

// Whether the palette and the layout can be computed, and give the table's pixels.
bool can_compute() {
   static const bool avx2 = cpu_has_avx2();
   if (!avx2 || layout.bits_per_pixel != 32)
      return false;
   const unsigned long masks[3] = {layout.red_mask, layout.green_mask, layout.blue_mask};
   unsigned char six[3][PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++) {
      six[0][i] = colours[i].r;
      six[1][i] = colours[i].g;
      six[2][i] = colours[i].b;
   }
   for (int c = 0; c < 3; c++) {
      ramps.byte_of[c] = byte_of(masks[c]);
      if (ramps.byte_of[c] < 0 || !find_ramps(six[c], &ramps.channel[c]))
         return false;
   }
#if X11_HAVE_RAMP_KERNEL
   unsigned char every_index[PAL_SIZE];
   uint32_t pixels[PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++)
      every_index[i] = static_cast<unsigned char>(i);
   const unsigned char *from = every_index;
   unsigned char *to = reinterpret_cast<unsigned char *>(pixels);
   convert_ramps_avx2(ramps, &from, &to, 0, 0, PAL_SIZE, 1);
   return memcmp(pixels, pixel32_of, sizeof pixels) == 0;
#else
   return false;
#endif
}

// Four pixels a turn from one 32-bit read of indices.
template <typename pixel>
void look_up_row(const pixel *table, const unsigned char *from, pixel *to, int w) {
   int x = 0;
   for (; x + 4 <= w; x += 4) {
      uint32_t four;
      memcpy(&four, from + x, 4);
      to[x] = table[four & 0xFF];
      to[x + 1] = table[four >> 8 & 0xFF];
      to[x + 2] = table[four >> 16 & 0xFF];
      to[x + 3] = table[four >> 24];
   }
   for (; x < w; x++)
      to[x] = table[from[x]];
}

template <typename pixel>
void look_up(const pixel *table, const unsigned char *const *screen_rows,
             unsigned char *const *image_rows, int x, int y, int w, int h) {
   for (int row = y; row < y + h; row++)
      look_up_row(table, screen_rows[row] + x, reinterpret_cast<pixel *>(image_rows[row]) + x, w);
}

} // namespace

void learn_palette(const RGB *palette, int from, int to, const pixel_layout &new_layout) {
   layout = new_layout;
   for (int i = from; i <= to; i++) {
      colours[i] = palette[i];
      const unsigned long pixel = channel(palette[i].r, layout.red_mask) |
                                  channel(palette[i].g, layout.green_mask) |
                                  channel(palette[i].b, layout.blue_mask);
      pixel32_of[i] = static_cast<uint32_t>(pixel);
      pixel16_of[i] = static_cast<uint16_t>(pixel);
   }
   computed = can_compute();
}

void convert_screen(const unsigned char *const *screen_rows, unsigned char *const *image_rows,
                    int x, int y, int w, int h) {
   if (layout.bits_per_pixel != 32) {
      look_up(pixel16_of, screen_rows, image_rows, x, y, w, h);
      return;
   }
   int done = 0;
#if X11_HAVE_RAMP_KERNEL
   if (computed) {
      done = w - w % 32;
      convert_ramps_avx2(ramps, screen_rows, image_rows, x, y, done, h);
   }
#endif
   if (done < w)
      look_up(pixel32_of, screen_rows, image_rows, x + done, y, w - done, h);
}

bool palette_computed_from_ramps() { return computed; }
