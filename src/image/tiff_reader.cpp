/*
 * Decodes a TIFF held in memory into the heat bitmap and reports its kind, then the heat or a
 * reason. libtiff reads the bytes through callbacks that share one cursor, a memory_file, which
 * must outlive the open handle. Grey that is deep or holds numbers is tried first, by scanlines;
 * where that declines, libtiff's own RGBA conversion fills the raster instead. Both ways leave
 * packed ABGR words with the top row first, so one row reader serves image_to_heat. The pixel
 * count is checked before anything is allocated for the image.
 */
#include "tiff_reader.h"
#include "fit.h"
#include "image_reader.h"
#include "reader_module_entry.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The file in memory, as libtiff's client reads it.
struct memory_file {
   // Borrowed from decode_tiff's caller; closing the TIFF does not free it.
   const bytes *data;
   toff_t at = 0;
};

tsize_t read_memory(thandle_t handle, tdata_t buffer, tsize_t n) {
   memory_file *f = static_cast<memory_file *>(handle);
   // A seek may leave the position past the end, and the subtraction is unsigned, so it is made
   // only when bytes are left. With 100 bytes, position 90 and 20 asked for, 10 are copied and the
   // short count is returned.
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
   // toff_t is unsigned: a step backwards arrives as a wrapped value, and the addition wraps it
   // back to the right place. The result is not clamped, since read_memory gives zero bytes past
   // the end.
   const toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->data->size() : 0;
   f->at = base + offset;
   return f->at;
}
int close_nothing(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<memory_file *>(handle)->data->size(); }
int map_nothing(thandle_t, tdata_t *, toff_t *) { return 0; }
void unmap_nothing(thandle_t, tdata_t, toff_t) {}

// libtiff's raster: ABGR words, the top row first as asked.
pixel_rows raster_rows(const std::vector<uint32_t> &raster, long w, long h) {
   // The raster is captured by reference, so it must stay alive and keep its size while the
   // returned rows are in use; the width is copied.
   return {w, h, [&raster, w](long y, unsigned char *rgba) {
              const uint32_t *p = &raster[size_t(y) * size_t(w)];
              for (long x = 0; x < w; x++, rgba += 4) {
                 rgba[0] = TIFFGetR(p[x]), rgba[1] = TIFFGetG(p[x]), rgba[2] = TIFFGetB(p[x]);
                 rgba[3] = TIFFGetA(p[x]);
              }
           }};
}

// One sample of a grey scanline, as a number: `bits` wide, in `format`.
double grey_sample(const unsigned char *line, long x, int bits, int format) {
   if (bits == 8)
      return format == SAMPLEFORMAT_INT ? double(int8_t(line[x])) : line[x];
   if (bits == 16)
      return format == SAMPLEFORMAT_INT ? double(reinterpret_cast<const int16_t *>(line)[x])
                                        : reinterpret_cast<const uint16_t *>(line)[x];
   if (bits == 32 && format == SAMPLEFORMAT_IEEEFP)
      return reinterpret_cast<const float *>(line)[x];
   if (bits == 32)
      return format == SAMPLEFORMAT_INT ? double(reinterpret_cast<const int32_t *>(line)[x])
                                        : reinterpret_cast<const uint32_t *>(line)[x];
   if (bits == 64 && format == SAMPLEFORMAT_IEEEFP)
      return reinterpret_cast<const double *>(line)[x];
   // Packed narrower samples, the highest bit first.
   uint32_t value = 0;
   for (int b = 0; b < bits; b++) {
      // Samples may straddle bytes. With 12 bits and the bytes AB CD EF (hex), sample 1 covers
      // bits 12 to 23: it starts in the low half of CD and comes out as DEF, 3567.
      const long bit = x * bits + b;
      value = value << 1 | (line[bit / 8] >> (7 - bit % 8) & 1);
   }
   return value;
}

// A grey image of more than 8 bits a sample, or of numbers (measurements,
// depth maps, scans), which libtiff's RGBA reading takes only in part: read
// by its lines, its range spread from black to white, as such images are
// shown. False when it is not one, or cannot be read so.
bool read_deep_grey(TIFF *tiff, uint32_t w, uint32_t h, std::vector<uint32_t> *raster) {
   uint16_t photometric = 0, samples = 1, bits = 1, format = SAMPLEFORMAT_UINT;
   TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
   TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
   TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
   TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
   const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
   // Signed 8-bit grey counts as deep too: taken as unsigned, its -1 would come out as 255, the
   // brightest value instead of a low one.
   const bool deep = bits > 8 || format != SAMPLEFORMAT_UINT;
   // The layouts grey_sample can turn into numbers: integers up to 16 bits, 32 bits of either
   // sort, and 64-bit floats. Others, such as 16-bit floats, are declined here.
   const bool known = (bits <= 16 && format != SAMPLEFORMAT_IEEEFP) || bits == 32 ||
                      (bits == 64 && format == SAMPLEFORMAT_IEEEFP);
   if (!grey || !deep || !known || samples != 1 || TIFFIsTiled(tiff))
      return false;
   std::vector<float> values(size_t(w) * h);
   std::vector<unsigned char> line(size_t(TIFFScanlineSize(tiff)));
   // grey_sample does not check bounds, so a scanline must hold all w samples, rounded up to whole
   // bytes: 5 samples of 12 bits are 60 bits and need 8 bytes.
   if (line.size() < (size_t(w) * bits + 7) / 8)
      return false;
   double low = 1e300, high = -1e300;
   for (uint32_t y = 0; y < h; y++) {
      if (TIFFReadScanline(tiff, line.data(), y, 0) < 0)
         return false;
      for (uint32_t x = 0; x < w; x++) {
         const double v = grey_sample(line.data(), x, bits, format);
         // NaN and infinities stay out of the range; a single infinity would otherwise flatten all
         // the other values to one level.
         if (std::isfinite(v))
            low = std::min(low, v), high = std::max(high, v);
         values[size_t(y) * w + x] = float(v);
      }
   }
   // An image of one single value has no range; a span of 1 avoids dividing by zero.
   const double span = high > low ? high - low : 1;
   raster->resize(values.size());
   for (size_t i = 0; i < values.size(); i++) {
      // With a range of 1000 to 3000, the value 2000 gives 0.5 and so level 128, or 127 when the
      // file counts white as zero. Values that are not finite take the lowest level. The clamp
      // absorbs what rounding to float may push just outside the range.
      const double v = std::isfinite(values[i]) ? (values[i] - low) / span : 0;
      uint32_t level = uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
      if (photometric == PHOTOMETRIC_MINISWHITE)
         level = 255 - level;
      (*raster)[i] = level | level << 8 | level << 16 | 0xFF000000u;
   }
   return true;
}

} // namespace

bool decode_tiff(const bytes &data, report_writer &out, BITMAP *heat) {
   // Its complaints would go to standard error, which goes nowhere anyway.
   TIFFSetErrorHandler(nullptr);
   TIFFSetWarningHandler(nullptr);
   memory_file file{&data};
   // "m" asks libtiff not to map the file, so its data comes through the read and seek callbacks.
   // From here on each way out must call TIFFClose.
   TIFF *tiff = TIFFClientOpen("image", "rm", &file, read_memory, write_nothing, seek_memory,
                               close_nothing, memory_size, map_nothing, unmap_nothing);
   if (!tiff)
      return false;
   uint32_t w = 0, h = 0;
   char why[1024];
   const bool sized = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) &&
                      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) && w > 0 && h > 0;
   const bool rgba_readable = sized && TIFFRGBAImageOK(tiff, why);
   uint16_t bits = 1;
   TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
   // A refusal by the RGBA reader is final only up to 8 bits; deeper files go on, because
   // read_deep_grey may still take them.
   if (!sized || (!rgba_readable && bits <= 8)) {
      TIFFClose(tiff);
      return false;
   }
   out.kind(kind_tiff);
   // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the limit. Too
   // large an image counts as handled, so the result is true with a reason.
   if (uint64_t(w) * h > uint64_t(image_max_pixels)) {
      TIFFClose(tiff);
      out.reason(too_many_pixels, w, h);
      return true;
   }
   std::vector<uint32_t> raster;
   // Goes first even when the RGBA reader would accept the file, so that deep grey gets its range
   // spread. A failure leaves the raster untouched.
   bool ok = read_deep_grey(tiff, w, h, &raster);
   if (!ok && rgba_readable) {
      raster.assign(size_t(w) * h, 0);
      ok = TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 1);
   }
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

// (This reader is a module of its own: reader_modules.h.)
bool flame_image_read(const bytes &data, report_writer &out, BITMAP *heat) {
   return is_tiff(data) && decode_tiff(data, out, heat);
}
void flame_image_warm_up() {}
