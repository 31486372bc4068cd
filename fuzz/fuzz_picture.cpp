// libFuzzer target for the picture path: any bytes as "dapt.pcx" go through the
// header check, the library's PCX reader and the check after loading, exactly as
// at the demo's start-up; what passes has its top-left 320x200 read as the flame
// operations read it.
#include "flame.h"
#include "picture_check.h"
#include "scratch_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
   install_allegro(SYSTEM_NONE, &errno, atexit);
   set_color_depth(8);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
   // The reader is chosen by the name's extension.
   const std::string path = write_scratch_file("fuzz-picture", "pcx", data, size);
   if (path.empty())
      return 0;
   if (!check_picture_header(path.c_str()).empty())
      return 0;
   PALETTE palette;
   BITMAP *picture = load_bitmap(path.c_str(), palette);
   if (!picture)
      return 0;
   if (check_loaded_picture(picture).empty()) {
      unsigned sum = 0;
      for (int y = 0; y < flame_height; y++)
         for (int x = 0; x < flame_width; x++)
            sum += picture->line[y][x];
      volatile unsigned keep = sum;
      (void)keep;
   }
   destroy_bitmap(picture);
   return 0;
}
