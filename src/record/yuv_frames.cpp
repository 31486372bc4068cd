/*
 * Turns a palette-indexed frame into one enlarged planar YUV 4:2:0 image: full-size luma, then U
 * and V at half the width and height. The constructor works out which source column and row each
 * output pixel shows and paints the bars; each conversion then redraws only the picture between
 * them, in the same buffer.
 */
#include "yuv_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// BT.601 studio range, which the file is tagged with.
void yuv_of(const uint8_t *rgb, uint8_t *y, uint8_t *u, uint8_t *v) {
   // The scaling keeps luma within 16 to 235 and colour within 16 to 240, so the casts cannot
   // overflow; white gives 16 + 219 = 235, and any grey gives 128 for both colours.
   const double r = rgb[0], g = rgb[1], b = rgb[2];
   *y = static_cast<uint8_t>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
   *u = static_cast<uint8_t>(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
   *v = static_cast<uint8_t>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
}

} // namespace

yuv_frames::yuv_frames(const record_request &request)
    : width(request.width), height(request.height), left(request.picture_left),
      source_column(nearest_sources(request.picture_width, flame_width)),
      source_row(nearest_sources(request.height, flame_height)),
      image(static_cast<size_t>(width) * height * 3 / 2) {
   // Black bars: their luma and colour never change.
   std::fill(image.begin(), image.begin() + width * height, 16);
   std::fill(image.begin() + width * height, image.end(), 128);
}

// The result refers to the object's own buffer, which the next call overwrites, so it must be used
// or copied before then.
const std::vector<uint8_t> &yuv_frames::convert(const recorded_frame &f) {
   uint8_t y_of[256], u_of[256], v_of[256];
   for (int i = 0; i < 256; i++)
      yuv_of(f.palette[i], &y_of[i], &u_of[i], &v_of[i]);
   const int pw = static_cast<int>(source_column.size());
   for (int y = 0; y < height; y++) {
      uint8_t *line = image.data() + static_cast<size_t>(y) * width + left;
      // With source rows 0, 0, 1, 1, row 1 copies row 0 and row 2 is drawn afresh.
      if (y > 0 && source_row[y] == source_row[y - 1]) {
         memcpy(line, line - width, static_cast<size_t>(pw));
         continue;
      }
      const uint8_t *row = f.pixels + source_row[y] * flame_width;
      for (int x = 0; x < pw; x++)
         line[x] = y_of[row[source_column[x]]];
   }
   // Each colour sample is the mean of the four pixels it covers.
   uint8_t *u_plane = image.data() + static_cast<size_t>(width) * height;
   uint8_t *v_plane = u_plane + static_cast<size_t>(width / 2) * (height / 2);
   for (int cy = 0; cy < height / 2; cy++) {
      // Both rows of the pair must match the pair above: sources 0, 0, 0, 1 differ in the second,
      // so the samples are computed again.
      if (cy > 0 && source_row[2 * cy] == source_row[2 * cy - 2] &&
          source_row[2 * cy + 1] == source_row[2 * cy - 1]) {
         const size_t line = static_cast<size_t>(cy) * (width / 2) + left / 2;
         memcpy(u_plane + line, u_plane + line - width / 2, static_cast<size_t>(pw / 2));
         memcpy(v_plane + line, v_plane + line - width / 2, static_cast<size_t>(pw / 2));
         continue;
      }
      const uint8_t *top = f.pixels + source_row[2 * cy] * flame_width;
      const uint8_t *bottom = f.pixels + source_row[2 * cy + 1] * flame_width;
      uint8_t *u = u_plane + static_cast<size_t>(cy) * (width / 2) + left / 2;
      uint8_t *v = v_plane + static_cast<size_t>(cy) * (width / 2) + left / 2;
      for (int cx = 0; cx < pw / 2; cx++) {
         const int a = top[source_column[2 * cx]], b = top[source_column[2 * cx + 1]];
         const int c = bottom[source_column[2 * cx]], d = bottom[source_column[2 * cx + 1]];
         // Adding 2 rounds to nearest: 128, 128, 129, 129 sum to 514 and give 129, not 128.
         u[cx] = static_cast<uint8_t>((u_of[a] + u_of[b] + u_of[c] + u_of[d] + 2) / 4);
         v[cx] = static_cast<uint8_t>((v_of[a] + v_of[b] + v_of[c] + v_of[d] + 2) / 4);
      }
   }
   return image;
}
