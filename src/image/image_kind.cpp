#include "image_kind.h"

#include <cstring>

namespace {

// By kind: the loader's name for it and the user's.
const char *const kind_names[kind_count][2] = {
    {"", "image"},    {"png", "PNG"},   {"jpeg", "JPEG"},      {"gif", "GIF"}, {"webp", "WebP"},
    {"svg", "SVG"},   {"tiff", "TIFF"}, {"bmp", "BMP"},        {"ico", "ICO"}, {"ani", "ANI"},
    {"tga", "TGA"},   {"pnm", "PNM"},   {"xpm", "XPM"},        {"xbm", "XBM"}, {"icns", "ICNS"},
    {"qtif", "QTIF"}, {"avif", "AVIF"}, {"heif/avif", "HEIF"}, {"pcx", "PCX"}, {"lbm", "LBM"}};

bool starts(const bytes &d, const void *prefix, size_t n, size_t at = 0) {
   return d.size() >= at + n && memcmp(d.data() + at, prefix, n) == 0;
}

} // namespace

const char *kind_name(int kind) {
   return kind_names[kind >= 0 && kind < kind_count ? kind : kind_unknown][1];
}

image_kind kind_of_format(const char *format_name) {
   for (int k = 1; k < kind_count; k++)
      if (format_name && strcmp(format_name, kind_names[k][0]) == 0)
         return static_cast<image_kind>(k);
   return kind_unknown;
}

image_kind kind_of_data(const bytes &d) {
   static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
   static const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF};
   // (A PNG shorter than its header is no PNG to check.)
   if (d.size() >= 33 && starts(d, png, 8))
      return kind_png;
   if (starts(d, jpeg, 3))
      return kind_jpeg;
   if (starts(d, "RIFF", 4) && starts(d, "WEBP", 4, 8))
      return kind_webp;
   if (d.size() >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0)
      return kind_ico;
   if (starts(d, "/* XPM */", 9))
      return kind_xpm;
   if (starts(d, "#define ", 8))
      return kind_xbm;
   if (d.size() >= 4 && d[0] == 10 && d[1] <= 5 && d[2] == 1)
      return kind_pcx;
   if (starts(d, "FORM", 4) && starts(d, "ILBM", 4, 8))
      return kind_lbm;
   return kind_unknown;
}

bool is_gzip(const bytes &d) { return d.size() > 2 && d[0] == 0x1F && d[1] == 0x8B; }
