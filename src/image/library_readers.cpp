#include "library_readers.h"
#include "common/colour.h"
#include "fit.h"
#include "image_reader.h"
#include "own_checks.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

// The library's bitmap as rows: an 8-bit one through its palette (6 bits a
// channel), a true-colour one as it is. All opaque.
pixel_rows bitmap_rows(BITMAP *image, const RGB *palette) {
   const int depth = bitmap_color_depth(image);
   return {image->w, image->h, [=](long y, unsigned char *rgba) {
              for (int x = 0; x < image->w; x++, rgba += 4) {
                 const int c = getpixel(image, x, int(y));
                 if (depth == 8) {
                    const RGB &p = palette[c & 0xFF];
                    rgba[0] = static_cast<unsigned char>(eight_bit_channel(p.r));
                    rgba[1] = static_cast<unsigned char>(eight_bit_channel(p.g));
                    rgba[2] = static_cast<unsigned char>(eight_bit_channel(p.b));
                 } else {
                    rgba[0] = static_cast<unsigned char>(getr_depth(depth, c));
                    rgba[1] = static_cast<unsigned char>(getg_depth(depth, c));
                    rgba[2] = static_cast<unsigned char>(getb_depth(depth, c));
                 }
                 rgba[3] = 255;
              }
           }};
}

// An XBM's pixels: the numbers between the braces after its "_bits", each a
// byte (or, in the old X10 form declared "short", a 16-bit word) holding eight
// (sixteen) pixels from the lowest bit up, every row starting a new one.
reason_code xbm_units(const bytes &d, long w, long h, std::vector<unsigned> *units, int *unit) {
   const std::string text(d.begin(), d.end());
   const size_t bits = text.find("_bits[");
   const size_t open = text.find('{', bits == std::string::npos ? text.size() : bits);
   if (open == std::string::npos)
      return corrupted;
   const size_t declared = text.rfind("static", bits);
   const bool words = declared != std::string::npos &&
                      text.substr(declared, bits - declared).find("short") != std::string::npos;
   *unit = words ? 16 : 8;
   const size_t wanted = size_t((w + *unit - 1) / *unit) * size_t(h);
   const char *p = text.c_str() + open + 1;
   while (units->size() < wanted) {
      while (*p == ' ' || *p == ',' || *p == '\n' || *p == '\r' || *p == '\t')
         p++;
      if (*p == '}' || *p == '\0')
         return cut_short;
      if (!isdigit(static_cast<unsigned char>(*p)))
         return corrupted;
      char *end;
      const unsigned long value = strtoul(p, &end, 0);
      if (value >> *unit != 0)
         return corrupted;
      units->push_back(static_cast<unsigned>(value));
      p = end;
   }
   return no_reason;
}

void report_heat(reason_code converted, report_writer &out, BITMAP *heat) {
   if (converted == no_reason)
      out.heat(heat);
   else
      out.reason(converted);
}

} // namespace

void decode_with_library(const bytes &data, int memory_file, report_writer &out, BITMAP *heat) {
   const bool pcx = kind_of_data(data) == kind_pcx;
   out.kind(pcx ? kind_pcx : kind_lbm);
   long w = 0, h = 0;
   const reason_code checked = pcx ? check_pcx(data, &w, &h) : check_lbm(data, &w, &h);
   if (checked != no_reason)
      return out.reason(checked);
   if (w * h > image_max_pixels)
      return out.reason(too_many_pixels, w, h);
   const std::string name = "/proc/self/fd/" + std::to_string(memory_file);
   PALETTE palette;
   BITMAP *image = pcx ? load_pcx(name.c_str(), palette) : load_lbm(name.c_str(), palette);
   // A reader that made something else than the header said read something else.
   if (!image || image->w != w || image->h != h) {
      if (image)
         destroy_bitmap(image);
      return out.reason(corrupted);
   }
   const reason_code converted = image_to_heat(bitmap_rows(image, palette), heat);
   destroy_bitmap(image);
   report_heat(converted, out, heat);
}

// A set bit is black, a clear one white, as the loader draws them.
void decode_xbm(const bytes &data, report_writer &out, BITMAP *heat) {
   out.kind(kind_xbm);
   long w, h;
   // (A C header is no XBM.)
   if (const reason_code checked = check_text_size(data, not_an_image, &w, &h);
       checked != no_reason)
      return out.reason(checked);
   if (w > image_max_pixels / h)
      return out.reason(too_many_pixels, w, h);
   std::vector<unsigned> units;
   int unit;
   const reason_code read = xbm_units(data, w, h, &units, &unit);
   if (read != no_reason)
      return out.reason(read);
   const size_t per_row = size_t((w + unit - 1) / unit);
   const pixel_rows rows{w, h, [&](long y, unsigned char *rgba) {
                            for (long x = 0; x < w; x++, rgba += 4) {
                               const bool set =
                                   units[size_t(y) * per_row + size_t(x / unit)] >> (x % unit) & 1;
                               rgba[0] = rgba[1] = rgba[2] = set ? 0 : 255;
                               rgba[3] = 255;
                            }
                         }};
   report_heat(image_to_heat(rows, heat), out, heat);
}
