// The flame kernels on real 320x200 library bitmaps, beside a 64,000-byte
// memcpy and the straightforward versions, and the window's conversion of
// the screen into 32-bit pixels, timed in the same run. After the
// usual output it prints each median as a ratio to the memcpy's median, since
// on a shared machine only ratios from one run compare.
#include "flame_kernels.h"
#include "medians.h"
#include "support/bitmaps.h"
#include "support/fire_palette.h"
#include "support/reference_flame.h"
#include "x11/x11_pixels.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct frame_pair {
   frame_pair() {
      start_library_without_display();
      a = random_bitmap(1);
      b = random_bitmap(2);
   }
   bitmap_ptr a, b;
};

frame_pair &frames() {
   static frame_pair pair;
   return pair;
}

void memcpy_64000(benchmark::State &state) {
   std::vector<uint8_t> from(64000, 7), to(64000);
   for (auto _ : state) {
      memcpy(to.data(), from.data(), 64000);
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64000);
}

void burn(benchmark::State &state, burn_kernel kernel) {
   frame_pair &f = frames();
   for (auto _ : state) {
      kernel(f.a->line, f.b->line);
      benchmark::ClobberMemory();
   }
}

void heat(benchmark::State &state, heat_kernel kernel, int passes) {
   frame_pair &f = frames();
   for (auto _ : state) {
      kernel(f.a->line, f.b->line, passes);
      benchmark::ClobberMemory();
   }
}

// A burning frame into a 24-bit window's pixels, through the fire palette
// (computed from its ramps where the CPU can) or through the same palette
// with its last entry black, which can only be looked up.
void convert(benchmark::State &state, bool computed) {
   frame_pair &f = frames();
   PALETTE palette;
   for (int i = 0; i < PAL_SIZE; i++)
      palette[i] = as_entry<RGB>(fire_ramp(i));
   if (!computed)
      palette[PAL_SIZE - 1] = {0, 0, 0, 0};
   learn_palette(palette, 0, PAL_SIZE - 1, {32, 0xFF0000, 0xFF00, 0xFF});
   if (palette_computed_from_ramps() != computed) {
      state.SkipWithError("this CPU cannot compute the palette");
      return;
   }
   kernel_path_at(kernel_path_count() - 1).burn(f.a->line, f.b->line);
   std::vector<uint32_t> image(320 * 200);
   unsigned char *rows[200];
   for (int y = 0; y < 200; y++)
      rows[y] = reinterpret_cast<unsigned char *>(&image[y * 320]);
   for (auto _ : state) {
      convert_screen(f.b->line, rows, 0, 0, 320, 199);
      benchmark::ClobberMemory();
   }
}

void register_benchmarks() {
   benchmark::RegisterBenchmark("convert_screen/looked_up", convert, false);
   benchmark::RegisterBenchmark("convert_screen/computed", convert, true);
   benchmark::RegisterBenchmark("memcpy_64000", memcpy_64000);
   benchmark::RegisterBenchmark("burn/reference", burn, reference_burn);
   benchmark::RegisterBenchmark("heat_1_pass/reference", heat, reference_add_heat, 1);
   benchmark::RegisterBenchmark("heat_2_passes/reference", heat, reference_add_heat, 2);
   for (int i = 0; i < kernel_path_count(); i++) {
      const kernel_path &p = kernel_path_at(i);
      benchmark::RegisterBenchmark(("burn/" + std::string(p.name)).c_str(), burn, p.burn);
      benchmark::RegisterBenchmark(("heat_1_pass/" + std::string(p.name)).c_str(), heat, p.heat, 1);
      benchmark::RegisterBenchmark(("heat_2_passes/" + std::string(p.name)).c_str(), heat, p.heat,
                                   2);
   }
}

} // namespace

int main(int argc, char **argv) {
   initialize_repeated(argc, argv, 15);
   register_benchmarks();
   median_keeper reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);

   double memcpy_ns = 0;
   for (const auto &[name, ns] : reporter.medians)
      if (name == "memcpy_64000")
         memcpy_ns = ns;
   if (memcpy_ns <= 0)
      return 0;
   printf("\n%-28s %12s %14s\n", "median of 15", "ns", "x memcpy");
   for (const auto &[name, ns] : reporter.medians)
      printf("%-28s %12.0f %14.2f\n", name.c_str(), ns, ns / memcpy_ns);
   benchmark::Shutdown();
   return 0;
}
