// The child's work: which reader reads the data, after which check of our
// own, and the lock-down before any of it.
#include "bmp_layout.h"
#include "image_kind.h"
#include "image_reader.h"
#include "library_readers.h"
#include "own_checks.h"
#include "pixbuf_loader.h"
#include "preload.h"
#include "reader_modules.h"
#include "report.h"
#include "sandbox.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The reader that takes the data, or the reason it is refused first.
void decode(const bytes &data, int memory_file, report_writer &out, BITMAP *heat) {
   const image_kind kind = kind_of_data(data);
   auto refuse = [&](reason_code why) {
      out.kind(kind);
      out.reason(why);
   };
   switch (kind) {
   case kind_pcx:
   case kind_lbm:
      return decode_with_library(data, memory_file, out, heat);
   case kind_xbm:
      return decode_xbm(data, out, heat);
   case kind_xpm:
      return decode_xpm(data, memory_file, out, heat);
   case kind_heif:
   case kind_jxl:
      // (A module that cannot be loaded leaves the kind alone: its decoder failed.)
      if (!read_with_module(kind == kind_heif ? module_heif : module_jxl, data, out, heat))
         out.kind(kind);
      return;
   case kind_png:
      if (const reason_code why = check_png_chunks(data); why != no_reason)
         return refuse(why);
      break;
   case kind_jpeg:
      if (const reason_code why = check_jpeg_end(data); why != no_reason)
         return refuse(why);
      break;
   case kind_webp:
      if (const reason_code why = check_webp_length(data); why != no_reason)
         return refuse(why);
      break;
   case kind_ico:
      if (const reason_code why = check_ico_directory(data); why != no_reason)
         return refuse(why);
      if (const bytes png = largest_png_in_icon(data); !png.empty()) {
         // The icon's PNG, checked as a PNG file is.
         out.kind(kind_ico);
         if (const reason_code why = check_png_chunks(png); why != no_reason)
            return out.reason(why);
         return decode_with_loader(png, out, heat);
      }
      break;
   default:
      break;
   }
   if (is_tiff(data) && read_with_module(module_tiff, data, out, heat))
      return;
   if (const bytes plain = bmp_in_plain_layout(data); !plain.empty())
      return decode_with_loader(plain, out, heat);
   decode_with_loader(data, out, heat);
}

// The readers that read a file by its name get one in memory, made before the
// filter, which forbids making files.
bool needs_memory_file(int kind) {
   return kind == kind_xpm || kind == kind_pcx || kind == kind_lbm;
}

} // namespace

void decode_and_report(const bytes &data, int fd, bool lock_down, int sniffed_kind) {
   report_writer out{fd};
   // (Locked down, the kind is the sniffer's: this child looks at the data
   // only once it is locked.)
   const int told = lock_down ? sniffed_kind : sniff_kind(data);
   const int kind = told & ~int(sniffed_text | sniffed_character_sets);
   int memory_file = -1;
   if (needs_memory_file(kind)) {
      memory_file = memfd_create("image", MFD_CLOEXEC);
      if (memory_file < 0 || write(memory_file, data.data(), data.size()) != ssize_t(data.size()))
         return out.reason(out_of_memory);
   }
   if (lock_down && !sandbox_enter(fd, told, preload_lazy_parts))
      return out.reason(not_locked_down);
   set_color_depth(8);
   BITMAP *heat = create_bitmap(flame_width, flame_height);
   clear_to_color(heat, 0);
   set_color_conversion(COLORCONV_NONE);
   decode(data, memory_file, out, heat);
   if (memory_file >= 0)
      close(memory_file);
   destroy_bitmap(heat);
}
