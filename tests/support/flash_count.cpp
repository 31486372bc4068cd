#include "support/flash_count.h"

#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>

namespace {

// The field is this many blocks each way, of a grid of three times as many:
// it slides over the screen a ninth of its size at a time.
constexpr int field_blocks = 8, grid_blocks = 3 * field_blocks;
constexpr int field_places = grid_blocks - field_blocks + 1;
constexpr double field_share = 0.25;
constexpr float least_change = 0.1f, darker_below = 0.8f;
// More than 20 of the red measure: the smallest step above it in floats.
constexpr float least_red_change = 20.0001f;

double linear(int srgb) {
   const double c = srgb / 255.0;
   return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

const std::array<float, 256> &linear_table() {
   static const std::array<float, 256> table = [] {
      std::array<float, 256> t{};
      for (int i = 0; i < 256; i++)
         t[i] = static_cast<float>(linear(i));
      return t;
   }();
   return table;
}

} // namespace

flash_counter::flash_counter(int width, int height, double frames_a_second)
    : width_(width), height_(height), rate_(frames_a_second), block_of_(size_t(width) * height),
      block_pixels_(grid_blocks * grid_blocks, 0) {
   for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
         const int block = (y * grid_blocks / height) * grid_blocks + x * grid_blocks / width;
         block_of_[size_t(y) * width + x] = block;
         block_pixels_[block]++;
      }
   for (measure *m : {&general_, &red_}) {
      m->pixels.resize(size_t(width) * height);
      m->fields.resize(field_places * field_places);
      m->up_blocks.assign(grid_blocks * grid_blocks, 0);
      m->down_blocks.assign(grid_blocks * grid_blocks, 0);
   }
}

namespace {

// The pixel's transition this frame, at value v: +1 when it has risen by
// `change` or more from the lowest value since its last transition (the
// darker state, below 0.8 for luminance), -1 when it has fallen as far from
// the highest, 0 otherwise. A change accumulates for as long as it takes, so
// a slow change counts as fully as a sudden one, and a pixel flickering
// below the threshold never makes one.
int pixel_step(float v, float change, bool darker_rule, pixel_run &p) {
   if (p.last <= 0) {
      p.low = std::min(p.low, v);
      if (v - p.low >= change && (!darker_rule || p.low < darker_below)) {
         p.last = 1, p.low = p.high = v;
         return 1;
      }
   }
   if (p.last >= 0) {
      p.high = std::max(p.high, v);
      if (p.high - v >= change && (!darker_rule || v < darker_below)) {
         p.last = -1, p.low = p.high = v;
         return -1;
      }
   }
   return 0;
}

} // namespace

void flash_counter::add_frame(const uint8_t *rgb, int stride, int pixel_bytes) {
   const std::array<float, 256> &lin = linear_table();
   for (measure *m : {&general_, &red_}) {
      std::fill(m->up_blocks.begin(), m->up_blocks.end(), 0);
      std::fill(m->down_blocks.begin(), m->down_blocks.end(), 0);
   }
   for (int y = 0; y < height_; y++) {
      const uint8_t *p = rgb + size_t(y) * stride;
      for (int x = 0; x < width_; x++, p += pixel_bytes) {
         const size_t i = size_t(y) * width_ + x;
         const float r = lin[p[0]], g = lin[p[1]], b = lin[p[2]];
         const float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
         const float sum = r + g + b;
         const bool saturated_red = sum > 0 && r >= 0.8f * sum;
         const float redness = saturated_red ? 320 * std::max(0.0f, r - g - b) : 0.0f;
         const float values[2] = {luminance, redness};
         measure *ms[2] = {&general_, &red_};
         for (int k = 0; k < 2; k++) {
            pixel_run &s = ms[k]->pixels[i];
            if (frame_ == 0) {
               s.low = s.high = values[k];
               continue;
            }
            const int step = k == 0 ? pixel_step(values[k], least_change, true, s)
                                    : pixel_step(values[k], least_red_change, false, s);
            if (step > 0)
               ms[k]->up_blocks[block_of_[i]]++;
            else if (step < 0)
               ms[k]->down_blocks[block_of_[i]]++;
         }
      }
   }
   count_fields(general_);
   count_fields(red_);
   frame_++;
}

void flash_counter::count_fields(measure &m) {
   for (int fy = 0; fy < field_places; fy++)
      for (int fx = 0; fx < field_places; fx++) {
         long up = 0, down = 0, pixels = 0;
         for (int by = fy; by < fy + field_blocks; by++)
            for (int bx = fx; bx < fx + field_blocks; bx++) {
               const int block = by * grid_blocks + bx;
               up += m.up_blocks[block], down += m.down_blocks[block];
               pixels += block_pixels_[block];
            }
         // The field's transition: a quarter of its pixels have made one
         // the same way since its last, against that one.
         field_state &f = m.fields[fy * field_places + fx];
         if (f.last <= 0)
            f.up += up;
         if (f.last >= 0)
            f.down += down;
         const double enough = field_share * pixels;
         if (f.last <= 0 && f.up >= enough) {
            f.last = 1, f.up = f.down = 0;
            f.transitions.push_back(frame_);
         } else if (f.last >= 0 && f.down >= enough) {
            f.last = -1, f.up = f.down = 0;
            f.transitions.push_back(frame_);
         }
      }
}

double flash_counter::worst_second(const measure &m) const {
   size_t most = 0;
   for (const field_state &f : m.fields)
      for (size_t i = 0, j = 0; i < f.transitions.size(); i++) {
         // Transitions within one second of the i-th: frames i to i + rate - 1.
         while (j < f.transitions.size() && f.transitions[j] - f.transitions[i] < rate_)
            j++;
         most = std::max(most, j - i);
      }
   return most / 2.0;
}

flash_figures flash_counter::worst() const {
   return {worst_second(general_), worst_second(red_), frame_};
}

namespace {

struct webp_animation {
   std::vector<uint8_t> bytes;
   WebPAnimDecoder *decoder = nullptr;
   WebPAnimInfo info{};
   ~webp_animation() { WebPAnimDecoderDelete(decoder); }
};

std::string open_webp(const std::string &path, webp_animation *a) {
   std::ifstream in(path, std::ios::binary);
   a->bytes.assign(std::istreambuf_iterator<char>(in), {});
   if (a->bytes.empty())
      return "cannot read \"" + path + "\"";
   WebPAnimDecoderOptions options;
   WebPAnimDecoderOptionsInit(&options);
   options.color_mode = MODE_RGBA;
   const WebPData data = {a->bytes.data(), a->bytes.size()};
   a->decoder = WebPAnimDecoderNew(&data, &options);
   if (!a->decoder || !WebPAnimDecoderGetInfo(a->decoder, &a->info))
      return "\"" + path + "\" is not a WebP libwebp reads";
   return "";
}

} // namespace

flash_figures count_webp_flashes(const std::string &path, std::string *reason) {
   webp_animation a;
   *reason = open_webp(path, &a);
   if (!reason->empty())
      return {};
   // The frames' pace from their timestamps (each frame's end).
   int last_end = 0, frames = 0;
   {
      webp_animation pace;
      open_webp(path, &pace);
      uint8_t *pixels;
      while (WebPAnimDecoderHasMoreFrames(pace.decoder) &&
             WebPAnimDecoderGetNext(pace.decoder, &pixels, &last_end))
         frames++;
   }
   if (frames == 0 || last_end <= 0) {
      *reason = "\"" + path + "\" has no frames";
      return {};
   }
   const int w = int(a.info.canvas_width), h = int(a.info.canvas_height);
   flash_counter counter(w, h, frames * 1000.0 / last_end);
   uint8_t *pixels;
   int timestamp;
   while (WebPAnimDecoderHasMoreFrames(a.decoder) &&
          WebPAnimDecoderGetNext(a.decoder, &pixels, &timestamp))
      counter.add_frame(pixels, w * 4, 4);
   return counter.worst();
}

std::vector<uint8_t> webp_frame(const std::string &path, int index, int *width, int *height) {
   webp_animation a;
   if (!open_webp(path, &a).empty())
      return {};
   *width = int(a.info.canvas_width), *height = int(a.info.canvas_height);
   uint8_t *pixels;
   int timestamp;
   for (int i = 0; WebPAnimDecoderHasMoreFrames(a.decoder) &&
                   WebPAnimDecoderGetNext(a.decoder, &pixels, &timestamp);
        i++)
      if (i == index) {
         std::vector<uint8_t> rgb(size_t(*width) * *height * 3);
         for (size_t p = 0; p < size_t(*width) * *height; p++)
            std::copy(pixels + p * 4, pixels + p * 4 + 3, rgb.begin() + p * 3);
         return rgb;
      }
   return {};
}
