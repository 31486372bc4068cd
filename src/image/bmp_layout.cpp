/*
 * Works out from a palette BMP's own header where its palette and pixels lie, and builds a new
 * file only when that differs from the plain layout. An empty result tells the caller to use the
 * input as it stands. The put helpers only append, so the order of their calls is the field order
 * of the new header.
 */
#include "bmp_layout.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Low byte first, as BMP stores numbers: 0x1234 goes out as 34 12.
void put_16(bytes &out, unsigned v) {
   out.push_back(static_cast<unsigned char>(v));
   out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_32(bytes &out, uint32_t v) {
   put_16(out, v & 0xFFFF);
   put_16(out, v >> 16);
}

} // namespace

bytes bmp_in_plain_layout(const bytes &d) {
   if (d.size() < 26 || d[0] != 'B' || d[1] != 'M')
      return {};
   const size_t header = little_endian_32(&d[14]), palette_at = 14 + header;
   const bool os2 = header == 12;
   // The 54 bytes (14 + 40) cover every field read below, up to the colour count at 46.
   if ((!os2 && header < 40) || palette_at > d.size() || (!os2 && d.size() < 54))
      return {};
   const uint32_t offset = little_endian_32(&d[10]);
   const int32_t w = os2 ? int32_t(little_endian_16(&d[18])) : int32_t(little_endian_32(&d[18]));
   const int32_t h = os2 ? int32_t(little_endian_16(&d[20])) : int32_t(little_endian_32(&d[22]));
   const unsigned depth = little_endian_16(&d[os2 ? 24 : 28]);
   const uint32_t compression = os2 ? 0 : little_endian_32(&d[30]);
   const uint32_t used = os2 ? 0 : little_endian_32(&d[46]);
   // A negative height passes, since it marks rows stored top down, and is copied unchanged.
   if (depth > 8 || depth == 0 || w <= 0 || h == 0)
      return {};
   const size_t entry = os2 ? 3 : 4;
   size_t colours = used && used < (1u << depth) ? used : size_t(1) << depth;
   // A palette cut short by where the pixels start (OS/2's shorter palettes).
   if (offset > palette_at && offset < palette_at + colours * entry)
      colours = (offset - palette_at) / entry;
   const size_t palette_end = palette_at + colours * entry;
   // The pixels where the header says, unless it points into the palette.
   const size_t pixels_at = offset >= palette_end ? offset : palette_end;
   if (pixels_at >= d.size() || colours == 0)
      return {};
   // A colour count above what the depth allows also fails this, so the file is rewritten with the
   // count corrected.
   const bool plain = !os2 && offset == palette_end && colours == (used ? used : 1u << depth);
   if (plain)
      return {};
   bytes out{'B', 'M'};
   const uint32_t pixel_bytes = uint32_t(d.size() - pixels_at);
   const uint32_t pixels_start = uint32_t(14 + 40 + 4 * colours);
   put_32(out, pixels_start + pixel_bytes);
   put_32(out, 0);
   put_32(out, pixels_start);
   put_32(out, 40);
   put_32(out, uint32_t(w));
   put_32(out, uint32_t(h));
   put_16(out, 1);
   put_16(out, depth);
   put_32(out, compression);
   put_32(out, pixel_bytes);
   put_32(out, 2835); // 72 dots an inch, both ways
   put_32(out, 2835);
   put_32(out, uint32_t(colours));
   put_32(out, 0);
   for (size_t i = 0; i < colours; i++) {
      const unsigned char *c = &d[palette_at + i * entry];
      // OS/2 entries have three bytes; the zero fills the fourth that the new header's palette
      // needs.
      out.insert(out.end(), {c[0], c[1], c[2], 0});
   }
   out.insert(out.end(), d.begin() + long(pixels_at), d.end());
   return out;
}
