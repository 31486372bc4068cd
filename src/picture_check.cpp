#include "picture_check.h"

#include "flame.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr int header_size = 128;

int little_endian_16(const unsigned char *p) { return p[0] | p[1] << 8; }

// Walks the run-length data line by line as the reader consumes it (a byte of
// 0xC0 or more is a run of its low six bits, with the value in the next byte)
// and tells whether every line is there before the end of the file.
bool pixel_data_complete(PACKFILE *file, int lines, int bytes_per_line) {
   for (int y = 0; y < lines; y++)
      for (int x = 0; x < bytes_per_line;) {
         const int c = pack_getc(file);
         if (c == EOF)
            return false;
         if ((c & 0xC0) == 0xC0) {
            if (pack_getc(file) == EOF)
               return false;
            x += c & 0x3F;
         } else {
            x++;
         }
      }
   return true;
}

// What the walk over the pixel data needs from a header that passed.
struct pixel_layout {
   int lines, bytes_per_line;
};

const char *check_header_fields(const unsigned char *h, pixel_layout *layout) {
   if (h[0] != 10)
      return "not a PCX picture";
   if (h[2] != 1)
      return "not a run-length encoded PCX picture";
   if (h[3] != 8 || h[65] != 1)
      return "not 8 bits per pixel in one plane";
   const int xmin = little_endian_16(h + 4), ymin = little_endian_16(h + 6);
   const int xmax = little_endian_16(h + 8), ymax = little_endian_16(h + 10);
   if (xmax < xmin || ymax < ymin)
      return "its header gives a negative size";
   const int width = xmax - xmin + 1, height = ymax - ymin + 1;
   if (width < flame_width || height < flame_height)
      return "smaller than 320x200";
   if (width > picture_max_side || height > picture_max_side)
      return "larger than 4096x4096";
   // Lines hold the width, padded to an even length.
   const int bytes_per_line = little_endian_16(h + 66);
   if (bytes_per_line < width || bytes_per_line > width + 1)
      return "its line length does not match its width";
   *layout = {height, bytes_per_line};
   return nullptr;
}

} // namespace

const char *check_picture_header(const char *name) {
   // A directory opens and reads as empty; say what it is.
   struct stat info;
   if (stat(name, &info) != 0)
      return strerror(errno);
   if (!S_ISREG(info.st_mode))
      return "not a regular file";

   unsigned char h[header_size];
   errno = 0;
   PACKFILE *file = pack_fopen(name, F_READ);
   if (!file)
      return errno ? strerror(errno) : "cannot be opened";
   pixel_layout layout{};
   const char *reason = pack_fread(h, header_size, file) != header_size
                            ? "shorter than a PCX header"
                            : check_header_fields(h, &layout);
   if (!reason && !pixel_data_complete(file, layout.lines, layout.bytes_per_line))
      reason = "its pixel data is cut short";
   pack_fclose(file);
   return reason;
}

const char *check_loaded_picture(const BITMAP *picture) {
   if (bitmap_color_depth(const_cast<BITMAP *>(picture)) != 8)
      return "not 8 bits per pixel";
   if (picture->w < flame_width || picture->h < flame_height)
      return "smaller than 320x200";
   return nullptr;
}

const char *load_checked_picture(const char *name, RGB *palette, BITMAP **picture) {
   *picture = nullptr;
   if (const char *reason = check_picture_header(name))
      return reason;
   errno = 0;
   BITMAP *loaded = load_bitmap(name, palette);
   if (!loaded)
      return errno ? strerror(errno) : "the PCX reader could not read it";
   if (const char *reason = check_loaded_picture(loaded)) {
      destroy_bitmap(loaded);
      return reason;
   }
   *picture = loaded;
   return nullptr;
}
