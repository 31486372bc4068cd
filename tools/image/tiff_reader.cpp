/*
 * Decodes a TIFF already held in memory into the heat picture, through libtiff's RGBA interface.
 * The signature test looks only at the first four bytes and the length; the decoder then hands
 * libtiff a set of callbacks that share one read position over the caller's bytes. Size and layout
 * are checked before the raster is allocated, and the finished raster goes row by row to the heat
 * conversion, whose result is reported.
 */
#include "tiff_reader.h"
#include "fit.h"
#include "image_reader.h"

#include <tiffio.h>

#include <cstring>
#include <vector>

namespace {

// The file in memory, as libtiff's client reads it.
struct memory_file {
   // Borrowed, so the bytes must outlive the TIFF handle.
   const bytes *data;
   toff_t at = 0;
};

tsize_t read_memory(thandle_t handle, tdata_t buffer, tsize_t n) {
   memory_file *f = static_cast<memory_file *>(handle);
   // A seek may leave the position past the end, where a plain subtraction would wrap: of 100
   // bytes, position 90 leaves 10 and position 120 leaves 0.
   const size_t left = f->at < f->data->size() ? f->data->size() - f->at : 0;
   const size_t count = std::min(size_t(n), left);
   if (count)
      memcpy(buffer, f->data->data() + f->at, count);
   f->at += count;
   return tsize_t(count);
}
tsize_t write_nothing(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
   memory_file *f = static_cast<memory_file *>(handle);
   const toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->data->size() : 0;
   f->at = base + offset;
   return f->at;
}
int close_nothing(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<memory_file *>(handle)->data->size(); }
// Zero means no mapping, so libtiff fetches its data through read_memory.
int map_nothing(thandle_t, tdata_t *, toff_t *) { return 0; }
void unmap_nothing(thandle_t, tdata_t, toff_t) {}

// libtiff's raster: ABGR words, the top row first as asked.
pixel_rows raster_rows(const std::vector<uint32_t> &raster, long w, long h) {
   // The raster is captured by reference and must outlive the returned rows.
   return {w, h, [&raster, w](long y, unsigned char *rgba) {
              const uint32_t *p = &raster[size_t(y) * size_t(w)];
              for (long x = 0; x < w; x++, rgba += 4) {
                 rgba[0] = TIFFGetR(p[x]), rgba[1] = TIFFGetG(p[x]), rgba[2] = TIFFGetB(p[x]);
                 rgba[3] = TIFFGetA(p[x]);
              }
           }};
}

} // namespace

bool is_tiff(const bytes &d) {
   // The version number, 42 or 43 for BigTIFF, is stored in the byte order that II (low byte
   // first) or MM names.
   return d.size() >= 8 &&
          ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
           (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43)));
}

bool decode_tiff(const bytes &data, report_writer &out, BITMAP *heat) {
   // Its complaints would go to standard error, which goes nowhere anyway.
   TIFFSetErrorHandler(nullptr);
   TIFFSetWarningHandler(nullptr);
   memory_file file{&data};
   TIFF *tiff = TIFFClientOpen("image", "rm", &file, read_memory, write_nothing, seek_memory,
                               close_nothing, memory_size, map_nothing, unmap_nothing);
   if (!tiff)
      return false;
   uint32_t w = 0, h = 0;
   char why[1024];
   const bool readable = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) &&
                         TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) && w > 0 && h > 0 &&
                         TIFFRGBAImageOK(tiff, why);
   if (!readable) {
      TIFFClose(tiff);
      return false;
   }
   out.kind(kind_tiff);
   // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 and pass.
   if (uint64_t(w) * h > uint64_t(image_max_pixels)) {
      TIFFClose(tiff);
      out.reason(too_many_pixels, w, h);
      return true;
   }
   std::vector<uint32_t> raster(size_t(w) * h);
   // The final 1 makes libtiff stop at the first error.
   const bool ok = TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 1);
   TIFFClose(tiff);
   if (!ok)
      return false;
   const reason_code converted = image_to_heat(raster_rows(raster, w, h), heat);
   if (converted == no_reason)
      out.heat(heat);
   else
      out.reason(converted);
   return true;
}
