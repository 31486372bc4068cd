// Counting flashes the way broadcast and web guidance measure them, for
// people prone to photosensitive seizures: relative luminance from sRGB, a
// field of a third of the screen each way (about 10 degrees of view) slid
// over the picture, and the flashes of the worst second. A flash is a pair of
// opposing transitions; a field makes a transition when a quarter of its
// pixels have changed the same way, each by 0.1 of relative luminance or more
// with the darker state below 0.8 (general), or by more than 20 of the red
// measure 320 * max(0, R - G - B) of a saturated red (red). More than three
// flashes in any one second fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct flash_figures {
   double general = 0, red = 0; // flashes in the worst second of any field
   int frames = 0;
};

constexpr double flash_limit = 3; // more than this in one second fails

// A pixel's extremes since its last transition, and that transition's
// direction (+1 up, -1 down, 0 none yet).
struct pixel_run {
   float low = 0, high = 0;
   int last = 0;
};

class flash_counter {
 public:
   flash_counter(int width, int height, double frames_a_second);
   // One frame of 8-bit sRGB, red, green and blue first in each pixel of
   // `pixel_bytes` (3 or 4) bytes, rows `stride` bytes apart.
   void add_frame(const uint8_t *rgb, int stride, int pixel_bytes = 3);
   flash_figures worst() const;

 private:
   struct field_state {
      int last = 0;                 // the last transition: +1 up, -1 down, 0 none yet
      long up = 0, down = 0;        // pixels' transitions each way since the last
      std::vector<int> transitions; // frame numbers
   };
   struct measure {
      std::vector<pixel_run> pixels;
      std::vector<field_state> fields;
      // This frame's pixels changed far enough up, and down, by block.
      std::vector<long> up_blocks, down_blocks;
   };
   void count_fields(measure &m);
   double worst_second(const measure &m) const;

   int width_, height_;
   double rate_;
   int frame_ = 0;
   std::vector<int> block_of_; // pixel index -> block index
   std::vector<long> block_pixels_;
   measure general_, red_;
};

// Every frame of an animated (or still) WebP, read by libwebp's demuxer,
// counted; `reason` says why it could not be read.
flash_figures count_webp_flashes(const std::string &path, std::string *reason);
// The frames of a WebP as RGB, for looking at them: frame `index`, or empty.
std::vector<uint8_t> webp_frame(const std::string &path, int index, int *width, int *height);
