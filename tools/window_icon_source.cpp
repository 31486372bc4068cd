// window-icon-source OUT.cpp SIZE...: the demo's icon at each SIZE, as the
// C++ source of the window's icon data (icon/window_icon.h). Run by the build.
#include "icon/flame_icon.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Writes one flat array in which each icon is its width, its height and then its pixels, in
// argument order. Exit status 2 means bad arguments, 1 a file that could not be opened or closed.
int main(int argc, char **argv) {
   if (argc < 3) {
      fputs("usage: window-icon-source OUT.cpp SIZE...\n", stderr);
      return 2;
   }
   FILE *out = fopen(argv[1], "w");
   if (!out) {
      fprintf(stderr, "window-icon-source: cannot write \"%s\": %s\n", argv[1], strerror(errno));
      return 1;
   }
   fputs("// Made by the build (tools/window_icon_source.cpp).\n"
         "#include \"icon/window_icon.h\"\n\n"
         "const unsigned long flame_window_icon[] = {\n",
         out);
   size_t length = 0;
   for (int i = 2; i < argc; i++) {
      const int size = atoi(argv[i]);
      // Text with no leading number becomes 0 in atoi, so this range check refuses it too.
      if (size < 16 || size > 512) {
         fprintf(stderr, "window-icon-source: icon size \"%s\" is not from 16 to 512\n", argv[i]);
         fclose(out);
         return 2;
      }
      fprintf(out, "%d, %d,\n", size, size);
      int column = 0;
      for (uint32_t pixel : icon_argb(size))
         fprintf(out, "0x%08x,%s", pixel, ++column % 8 ? " " : "\n");
      // Two entries for width and height plus the pixels: sizes 16 and 32 give 258 + 1026 = 1284.
      length += 2 + static_cast<size_t>(size) * static_cast<size_t>(size);
   }
   fprintf(out, "};\nconst size_t flame_window_icon_length = %zu;\n", length);
   // Buffered output may reach the disk only at fclose, so its result decides the exit status.
   return fclose(out) == 0 ? 0 : 1;
}
