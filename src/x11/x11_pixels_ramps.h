// A palette made of ramps, computed rather than looked up: shared by the
// converter (x11_pixels.cpp) and its AVX2 kernel.
#pragma once

#include <cstdint>

constexpr int most_ramps = 4;

// One channel's 6-bit value at index i: `first`, plus min(max(i - after, 0),
// length) for each rising ramp, less the same for each falling one.
struct channel_ramps {
   uint8_t first = 0;
   int rising = 0, falling = 0;
   uint8_t rise_after[most_ramps] = {}, rise_length[most_ramps] = {};
   uint8_t fall_after[most_ramps] = {}, fall_length[most_ramps] = {};
};

// Red, green and blue, each widened to 8 bits as the library does and stored
// in byte `byte_of` of a 32-bit pixel; the fourth byte is 0.
struct ramp_palette {
   channel_ramps channel[3];
   int byte_of[3] = {};
};

#if defined(__x86_64__) || defined(_M_X64)
#define X11_HAVE_RAMP_KERNEL 1
// The first `w` pixels (a multiple of 32) of rows y..y+h-1 from column x.
void convert_ramps_avx2(const ramp_palette &palette, const unsigned char *const *screen_rows,
                        unsigned char *const *image_rows, int x, int y, int w, int h);
#else
#define X11_HAVE_RAMP_KERNEL 0
#endif
