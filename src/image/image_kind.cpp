#include "image_kind.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

// By kind: the loader's name for it and the user's.
const char *const kind_names[kind_count][2] = {
    {"", "image"},     {"png", "PNG"},   {"jpeg", "JPEG"},      {"gif", "GIF"}, {"webp", "WebP"},
    {"svg", "SVG"},    {"tiff", "TIFF"}, {"bmp", "BMP"},        {"ico", "ICO"}, {"ani", "ANI"},
    {"tga", "TGA"},    {"pnm", "PNM"},   {"xpm", "XPM"},        {"xbm", "XBM"}, {"icns", "ICNS"},
    {"qtif", "QTIF"},  {"avif", "AVIF"}, {"heif/avif", "HEIF"}, {"pcx", "PCX"}, {"lbm", "LBM"},
    {"jxl", "JPEG XL"}};

bool starts(const bytes &d, const void *prefix, size_t n, size_t at = 0) {
   return d.size() >= at + n && memcmp(d.data() + at, prefix, n) == 0;
}

// ---- SVG's prolog ----

// A cursor over the first svg_prolog_bytes of the text.
struct text_cursor {
   const unsigned char *at, *end;
   bool starts(const char *s) const {
      const size_t n = strlen(s);
      return size_t(end - at) >= n && memcmp(at, s, n) == 0;
   }
   // Past the next `s`; false when the text ends first.
   bool skip_past(const char *s) {
      for (; at < end; at++)
         if (starts(s)) {
            at += strlen(s);
            return true;
         }
      return false;
   }
   void skip_space() {
      while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n'))
         at++;
   }
};

// Past a quoted string that starts here.
bool skip_quoted(text_cursor &c) {
   const char quote[2] = {char(*c.at++), 0};
   return c.skip_past(quote);
}

// Past a DOCTYPE's closing '>', whose quoted identifiers and internal subset
// (entity declarations, comments, processing instructions) may hold '>'.
bool skip_doctype(text_cursor &c) {
   int subsets = 0;
   while (c.at < c.end) {
      if (*c.at == '"' || *c.at == '\'') {
         if (!skip_quoted(c))
            return false;
      } else if (c.starts("<!--")) {
         if (!c.skip_past("-->"))
            return false;
      } else if (c.starts("<?")) {
         if (!c.skip_past("?>"))
            return false;
      } else if (*c.at == '[') {
         subsets++, c.at++;
      } else if (*c.at == ']') {
         subsets--, c.at++;
      } else if (*c.at == '>' && subsets <= 0) {
         c.at++;
         return true;
      } else {
         c.at++;
      }
   }
   return false;
}

// The first element's name after the prolog, or empty.
std::string first_element(text_cursor c) {
   static const unsigned char bom[] = {0xEF, 0xBB, 0xBF};
   if (size_t(c.end - c.at) >= 3 && memcmp(c.at, bom, 3) == 0)
      c.at += 3;
   for (;;) {
      c.skip_space();
      if (c.starts("<?")) {
         if (!c.skip_past("?>"))
            return "";
      } else if (c.starts("<!--")) {
         if (!c.skip_past("-->"))
            return "";
      } else if (c.starts("<!DOCTYPE")) {
         if (!skip_doctype(c))
            return "";
      } else if (c.starts("<")) {
         std::string name;
         for (c.at++; c.at < c.end && !strchr(" \t\r\n>/", *c.at); c.at++)
            name += char(*c.at);
         return c.at < c.end ? name : "";
      } else {
         return "";
      }
   }
}

// ---- HEIF ----

// A HEIF file whose brands (the file type box's main one and those it is
// compatible with) name HEVC pictures and not AV1 ones.
bool is_hevc_heif(const bytes &d) {
   if (!starts(d, "ftyp", 4, 4))
      return false;
   const size_t box = size_t(d[0]) << 24 | size_t(d[1]) << 16 | size_t(d[2]) << 8 | d[3];
   static const char *const hevc[] = {"heic", "heix", "heim", "heis",
                                      "hevc", "hevx", "hevm", "hevs"};
   bool named_hevc = false;
   for (size_t at = 8; at + 4 <= std::min(box, d.size()); at += 4) {
      if (at == 12)
         continue; // the minor version
      if (starts(d, "avif", 4, at) || starts(d, "avis", 4, at))
         return false;
      for (const char *brand : hevc)
         named_hevc = named_hevc || starts(d, brand, 4, at);
   }
   return named_hevc;
}

} // namespace

bool is_svg_text(const bytes &d) {
   const text_cursor c{d.data(), d.data() + std::min(d.size(), svg_prolog_bytes)};
   const std::string name = first_element(c);
   return name == "svg" || (name.size() > 4 && name.compare(name.size() - 4, 4, ":svg") == 0);
}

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
   // A bare JPEG XL codestream, or one in its container.
   static const unsigned char jxl_box[] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', '\r', '\n', 0x87, '\n'};
   if (starts(d, "\xFF\x0A", 2) || starts(d, jxl_box, sizeof jxl_box))
      return kind_jxl;
   if (is_hevc_heif(d))
      return kind_heif;
   if (is_svg_text(d))
      return kind_svg;
   return kind_unknown;
}

bool is_gzip(const bytes &d) { return d.size() > 2 && d[0] == 0x1F && d[1] == 0x8B; }

bool is_tiff(const bytes &d) {
   return d.size() >= 8 &&
          ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
           (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43)));
}

image_kind sniff_kind(const bytes &d) {
   const image_kind kind = kind_of_data(d);
   // (An icon names at least one image; with none, this may be a TGA, whose
   // first bytes are no one's, for the loader to tell.)
   if (kind == kind_ico && little_endian_16(&d[4]) == 0)
      return kind_unknown;
   if (kind != kind_unknown)
      return kind;
   if (is_gzip(d))
      return kind_svg;
   if (is_tiff(d))
      return kind_tiff;
   if (starts(d, "GIF87a", 6) || starts(d, "GIF89a", 6))
      return kind_gif;
   // (A BMP's header is 14 bytes, then the size of the next one.)
   if (d.size() >= 18 && starts(d, "BM", 2))
      return kind_bmp;
   if (starts(d, "RIFF", 4) && starts(d, "ACON", 4, 8))
      return kind_ani;
   if (starts(d, "icns", 4))
      return kind_icns;
   if (d.size() >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' &&
       (d[2] == ' ' || d[2] == '\n' || d[2] == '\r' || d[2] == '\t' || d[2] == '#'))
      return kind_pnm;
   return kind_unknown;
}

unsigned svg_needs(const bytes &d) {
   if (is_gzip(d))
      return sniffed_text | sniffed_character_sets;
   unsigned needs = 0;
   if (memmem(d.data(), d.size(), "text", 4))
      needs |= sniffed_text;
   // (Plain UTF-8 or ASCII: no byte-order mark of UTF-16 or UTF-32, no zero
   // byte, and the declaration, if any, names UTF-8 or ASCII.)
   if (memchr(d.data(), 0, std::min(d.size(), size_t(4))) || starts(d, "\xFE\xFF", 2) ||
       starts(d, "\xFF\xFE", 2))
      return needs | sniffed_character_sets;
   if (starts(d, "<?xml", 5)) {
      const size_t end = std::min(d.size(), size_t(256));
      std::string declaration(d.begin(), d.begin() + long(end));
      declaration = declaration.substr(0, declaration.find("?>"));
      for (char &c : declaration)
         c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      const size_t named = declaration.find("encoding");
      if (named != std::string::npos) {
         const size_t quote = declaration.find_first_of("\"'", named);
         const std::string name =
             quote == std::string::npos ? "" : declaration.substr(quote + 1, 8);
         if (name.rfind("utf-8", 0) != 0 && name.rfind("utf8", 0) != 0 &&
             name.rfind("us-ascii", 0) != 0 && name.rfind("ascii", 0) != 0)
            needs |= sniffed_character_sets;
      }
   }
   return needs;
}

bool kind_draws_text(int told) {
   return told == kind_unknown || told == (kind_svg | sniffed_text) ||
          told == (kind_svg | sniffed_text | sniffed_character_sets);
}

const char *loader_format(image_kind kind) {
   switch (kind) {
   case kind_png:
   case kind_jpeg:
   case kind_gif:
   case kind_webp:
   case kind_svg:
   case kind_tiff:
   case kind_bmp:
   case kind_ico:
   case kind_ani:
   case kind_icns:
   case kind_pnm:
   case kind_xpm:
      return kind_names[kind][0];
   default:
      return nullptr;
   }
}
