#include "picture_check.h"

#include "common/pcx_header.h"
#include "flame.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Walks the run-length data line by line as the reader consumes it (a byte of
// 0xC0 or more is a run of its low six bits, with the value in the next byte)
// and tells whether every line is there before the end of the file.
bool pixel_data_complete(PACKFILE *file, long lines, long bytes_per_line) {
   for (long y = 0; y < lines; y++)
      for (long x = 0; x < bytes_per_line;) {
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

// The header's fields, with the reason for any the demo cannot use.
std::string check_header_fields(const unsigned char *bytes, pcx_header *header) {
   switch (read_pcx_header(bytes, header)) {
   case pcx_fault::not_pcx:
      return "not a PCX picture";
   case pcx_fault::not_run_length:
      return "not a run-length encoded PCX picture";
   case pcx_fault::not_8_bit:
      return "not 8 bits per pixel in one plane";
   case pcx_fault::no_size:
      return "its header gives a negative size";
   case pcx_fault::none:
      break;
   }
   if (header->planes != 1)
      return "not 8 bits per pixel in one plane";
   if (header->width < flame_width || header->height < flame_height)
      return "smaller than 320x200";
   if (header->width > picture_max_side || header->height > picture_max_side)
      return "larger than 4096x4096";
   if (!pcx_line_length_fits(*header))
      return "its line length does not match its width";
   return "";
}

} // namespace

std::string check_picture_header(const char *name) {
   // A directory opens and reads as empty; say what it is.
   struct stat info;
   if (stat(name, &info) != 0)
      return strerror(errno);
   if (!S_ISREG(info.st_mode))
      return "not a regular file";

   unsigned char h[pcx_header_size];
   errno = 0;
   PACKFILE *file = pack_fopen(name, F_READ);
   if (!file)
      return errno ? strerror(errno) : "cannot be opened";
   pcx_header header{};
   std::string reason = pack_fread(h, pcx_header_size, file) != pcx_header_size
                            ? "shorter than a PCX header"
                            : check_header_fields(h, &header);
   if (reason.empty() && !pixel_data_complete(file, header.height, header.bytes_per_line))
      reason = "its pixel data is cut short";
   pack_fclose(file);
   return reason;
}

std::string check_loaded_picture(const BITMAP *picture) {
   if (bitmap_color_depth(const_cast<BITMAP *>(picture)) != 8)
      return "not 8 bits per pixel";
   if (picture->w < flame_width || picture->h < flame_height)
      return "smaller than 320x200";
   return "";
}

std::string load_checked_picture(const char *name, RGB *palette, BITMAP **picture) {
   *picture = nullptr;
   if (std::string reason = check_picture_header(name); !reason.empty())
      return reason;
   errno = 0;
   BITMAP *loaded = load_bitmap(name, palette);
   if (!loaded)
      return errno ? strerror(errno) : "the PCX reader could not read it";
   if (std::string reason = check_loaded_picture(loaded); !reason.empty()) {
      destroy_bitmap(loaded);
      return reason;
   }
   *picture = loaded;
   return "";
}
