#include "flame_kernels.h"

#include "flame_kernels_x86.h"

namespace {

void burn_frame_portable(source_rows source, target_rows target) {
   for (int y = 0; y < burnt_rows; y++) {
      const uint8_t *above = source[y], *centre = source[y + 1], *below = source[y + 2];
      uint8_t *out = target[y];
      for (int x = first_burnt_column; x <= last_burnt_column; x++) {
         int sum = above[x - 1] + above[x] + above[x + 1] + centre[x - 1] + centre[x + 1] +
                   below[x - 1] + below[x] + below[x + 1];
         int v = sum >> 3;
         if (v > 2)
            v -= 3;
         out[x] = static_cast<uint8_t>(v);
      }
   }
}

void add_heat_portable(source_rows picture, target_rows buffer, int passes) {
   // Two passes held at 255 equal one addition of twice the halved value held at
   // 255, and twice the halved value is the byte with its low bit cleared.
   const int mask = passes == 1 ? 0x7F : 0xFE;
   const int shift = passes == 1 ? 1 : 0;
   for (int y = 0; y < flame_height; y++) {
      const uint8_t *p = picture[y];
      uint8_t *b = buffer[y];
      for (int x = 0; x < flame_width; x++) {
         int n = b[x] + ((p[x] >> shift) & mask);
         b[x] = static_cast<uint8_t>(n > 255 ? 255 : n);
      }
   }
}

struct path_table {
   kernel_path paths[4];
   int count;
};

path_table find_paths() {
   path_table table{{{"portable", burn_frame_portable, add_heat_portable}}, 1};
#if FLAME_HAVE_X86_KERNELS
   // SSE2 is part of the x86-64 baseline; AVX2 and AVX-512BW only where the
   // CPU (and the system, which must save their registers) reports them.
   table.paths[table.count++] = {"sse2", burn_frame_sse2, add_heat_sse2};
   __builtin_cpu_init();
   if (__builtin_cpu_supports("avx2"))
      table.paths[table.count++] = {"avx2", burn_frame_avx2, add_heat_avx2};
   // The heat is added with AVX2 there too: a bitmap's rows are seldom
   // 64-byte aligned, so each 64-byte load of that streaming add would span
   // two cache lines, and it is a quarter slower than two 32-byte ones.
   if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512bw"))
      table.paths[table.count++] = {"avx512bw", burn_frame_avx512, add_heat_avx2};
#endif
   return table;
}

const path_table &paths() {
   static const path_table table = find_paths();
   return table;
}

} // namespace

int kernel_path_count() { return paths().count; }

const kernel_path &kernel_path_at(int index) { return paths().paths[index]; }

void burn_frame(source_rows source, target_rows target) {
   static const burn_kernel best = kernel_path_at(kernel_path_count() - 1).burn;
   best(source, target);
}

void add_heat(source_rows picture, target_rows buffer, int passes) {
   static const heat_kernel best = kernel_path_at(kernel_path_count() - 1).heat;
   best(picture, buffer, passes);
}
