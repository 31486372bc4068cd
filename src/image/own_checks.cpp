#include "own_checks.h"
#include "common/pcx_header.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint32_t crc32_of(const unsigned char *p, size_t n) {
   static const auto table = [] {
      std::vector<uint32_t> t(256);
      for (uint32_t i = 0; i < 256; i++) {
         uint32_t c = i;
         for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
         t[i] = c;
      }
      return t;
   }();
   uint32_t c = 0xFFFFFFFFu;
   for (size_t i = 0; i < n; i++)
      c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
   return c ^ 0xFFFFFFFFu;
}

} // namespace

// The PNG reader quietly burns what it has of a file cut short, and drops an
// ancillary chunk whose checksum is wrong.
reason_code check_png_chunks(const bytes &d) {
   for (size_t at = 8;;) {
      if (d.size() - at < 12)
         return cut_short;
      const uint32_t length = big_endian_32(&d[at]);
      if (length > d.size() - at - 12)
         return cut_short;
      if (crc32_of(&d[at + 4], length + 4) != big_endian_32(&d[at + 8 + length]))
         return corrupted;
      if (memcmp(&d[at + 4], "IEND", 4) == 0)
         return no_reason;
      at += 12 + length;
   }
}

// A JPEG cut short is refused, not burnt with a grey made-up rest: after the
// first scan (past the headers, whose thumbnails have end markers of their
// own) the file must hold the end marker. Data after it is ignored.
reason_code check_jpeg_end(const bytes &d) {
   size_t at = 2;
   while (at + 4 <= d.size() && d[at] == 0xFF) {
      const int marker = d[at + 1];
      if (marker == 0xDA)
         break;
      if (marker == 0xFF) {
         at++;
         continue;
      }
      at += 2 + big_endian_16(&d[at + 2]);
   }
   for (size_t i = at; i + 1 < d.size(); i++)
      if (d[i] == 0xFF && d[i + 1] == 0xD9)
         return no_reason;
   return cut_short;
}

// The WebP and ICO readers, too, burn what they have of a file cut short.
// A WebP file says its length after "RIFF"; an icon's directory says where
// each image's bytes are.
reason_code check_webp_length(const bytes &d) {
   return uint64_t(little_endian_32(&d[4])) + 8 > d.size() ? cut_short : no_reason;
}

reason_code check_ico_directory(const bytes &d) {
   const size_t count = little_endian_16(&d[4]);
   if (d.size() < 6 + 16 * count)
      return cut_short;
   for (size_t i = 0; i < count; i++) {
      const unsigned char *entry = &d[6 + 16 * i];
      if (uint64_t(little_endian_32(entry + 8)) + little_endian_32(entry + 12) > d.size())
         return cut_short;
   }
   return no_reason;
}

// The loader's icon reader reads only images stored as bitmaps, and skips
// those stored as PNG (as large icons are): an icon holding nothing else is
// read by its largest PNG.
bytes largest_png_in_icon(const bytes &d) {
   bytes largest;
   long largest_area = 0;
   for (size_t i = 0; i < little_endian_16(&d[4]); i++) {
      const unsigned char *entry = &d[6 + 16 * i];
      const size_t size = little_endian_32(entry + 8), at = little_endian_32(entry + 12);
      bytes image(d.begin() + at, d.begin() + at + size);
      if (kind_of_data(image) != kind_png)
         return {};
      // A side of 0 is 256.
      const long area = long(entry[0] ? entry[0] : 256) * (entry[1] ? entry[1] : 256);
      if (area > largest_area)
         largest = std::move(image), largest_area = area;
   }
   return largest;
}

// The library's PCX reader fills lines from the sizes the header gives.
reason_code check_pcx(const bytes &d, long *w, long *h) {
   if (d.size() < pcx_header_size)
      return cut_short;
   pcx_header header;
   switch (read_pcx_header(d.data(), &header)) {
   case pcx_fault::none:
      break;
   case pcx_fault::no_size:
      return no_size;
   default:
      return unknown_variant;
   }
   *w = header.width, *h = header.height;
   return pcx_line_length_fits(header) ? no_reason : corrupted;
}

// The library's LBM reader spins for minutes on a chunk that claims more bytes
// than the file has, reading the end of the file over and over: every chunk
// must fit, and the bitmap header must come before the body. It also takes
// every colour a colour map holds into a palette of 256, writing past its
// end: a map of more is refused.
reason_code check_lbm(const bytes &d, long *w, long *h) {
   bool have_header = false;
   for (size_t at = 12; at < d.size();) {
      if (d.size() - at < 8)
         return cut_short;
      const uint32_t length = big_endian_32(&d[at + 4]);
      if (length > d.size() - at - 8)
         return cut_short;
      if (memcmp(&d[at], "BMHD", 4) == 0) {
         if (length < 20)
            return corrupted;
         *w = big_endian_16(&d[at + 8]);
         *h = big_endian_16(&d[at + 10]);
         have_header = true;
      }
      if (memcmp(&d[at], "CMAP", 4) == 0 && length > 3 * 256)
         return corrupted;
      if (memcmp(&d[at], "BODY", 4) == 0 && !have_header)
         return corrupted;
      at += 8 + length + (length & 1);
   }
   if (!have_header)
      return corrupted;
   return *w > 0 && *h > 0 ? no_reason : no_size;
}

// The first quoted string (XPM) or the definitions of the width and height (XBM).
reason_code check_text_size(const bytes &d, reason_code unclaimed, long *w, long *h) {
   const std::string text(d.begin(), d.begin() + std::min<size_t>(d.size(), 4096));
   *w = *h = 0;
   bool claimed;
   if (text[0] == '/') {
      const size_t quote = text.find('"');
      claimed =
          quote != std::string::npos && sscanf(text.c_str() + quote + 1, "%ld %ld", w, h) == 2;
   } else {
      const size_t width = text.find("_width "), height = text.find("_height ");
      claimed = width != std::string::npos && height != std::string::npos &&
                sscanf(text.c_str() + width + 7, "%ld", w) == 1 &&
                sscanf(text.c_str() + height + 8, "%ld", h) == 1;
   }
   if (!claimed)
      return unclaimed;
   return *w > 0 && *h > 0 ? no_reason : no_size;
}
