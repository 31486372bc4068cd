// Every kernel path this CPU runs gives exactly what the straightforward
// versions give, on random buffers full of values near the thresholds; and
// the paths offered are those the CPU's flags in /proc/cpuinfo name.
#include "flame_kernels.h"
#include "support/bitmaps.h"
#include "support/reference_flame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each parameter is an index into the kernel paths, so a failure belongs to one path; SetUp()
// starts the library before a test body makes its bitmaps.
class KernelPath : public testing::TestWithParam<int> {
 protected:
   void SetUp() override { start_library_without_display(); }
   const kernel_path &path() const { return kernel_path_at(GetParam()); }
};

// A frame burnt from `source` into a target of random bytes, by `burn`.
std::vector<uint8_t> burnt(void (*burn)(source_rows, target_rows), const BITMAP *source,
                           unsigned target_seed) {
   bitmap_ptr target = random_bitmap(target_seed);
   burn(source->line, target->line);
   return pixels_of(target.get());
}

TEST_P(KernelPath, BurnsExactlyLikeTheReference) {
   for (unsigned seed = 1; seed <= 40; seed++) {
      const bitmap_ptr source = random_bitmap(seed);
      ASSERT_EQ(burnt(path().burn, source.get(), seed + 1000),
                burnt(reference_burn, source.get(), seed + 1000))
          << path().name << " seed " << seed;
   }
}

// Where the cooling decides: results of 0 to 2 are kept, 3 and more lose 3.
TEST_P(KernelPath, CoolsFaintHeatExactlyLikeTheReference) {
   for (unsigned seed = 1; seed <= 10; seed++) {
      const bitmap_ptr source = faint_bitmap(seed);
      const std::vector<uint8_t> expected = burnt(reference_burn, source.get(), seed + 2000);
      for (int v = 0; v <= 4; v++)
         ASSERT_NE(std::count(expected.begin(), expected.end(), v), 0) << "no result " << v;
      ASSERT_EQ(burnt(path().burn, source.get(), seed + 2000), expected)
          << path().name << " seed " << seed;
   }
}

TEST_P(KernelPath, AddsHeatExactlyLikeTheReference) {
   for (unsigned seed = 1; seed <= 40; seed++)
      for (int passes = 1; passes <= 2; passes++) {
         // Heat is added to what the target already holds, so both targets must start out
         // identical.
         bitmap_ptr picture = random_bitmap(seed), fast = random_bitmap(seed + 500),
                    slow = random_bitmap(seed + 500);
         path().heat(picture->line, fast->line, passes);
         reference_add_heat(picture->line, slow->line, passes);
         ASSERT_EQ(pixels_of(fast.get()), pixels_of(slow.get()))
             << path().name << " seed " << seed << " passes " << passes;
      }
}

// Rows of a wider bitmap are not contiguous at 320 bytes; nothing outside the
// top-left 320x200 may be touched.
TEST_P(KernelPath, StaysInsideTheTopLeftOfWiderBitmaps) {
   bitmap_ptr source = make_bitmap(352, 230, 200), target = make_bitmap(352, 230, 5);
   path().burn(source->line, target->line);
   path().heat(source->line, target->line, 2);
   for (int y = 0; y < 230; y++)
      for (int x = 0; x < 352; x++) {
         // Burning an even 200 gives 197, but columns 0 and 319 and rows 198 and 199 keep their 5.
         const int burned = y <= 197 && x >= 1 && x <= 318 ? 197 : 5;
         // Inside, 197 + 200 stops at 255; on the unburned edge 5 + 200 gives 205, and beyond
         // 320x200 the 5 stays.
         const int expected = y < 200 && x < 320 ? std::min(255, burned + 200) : 5;
         ASSERT_EQ(target->line[y][x], expected) << path().name << " at " << x << "," << y;
      }
}

// GoogleTest needs these names unique and made of letters, digits or underscores.
std::string path_name(const testing::TestParamInfo<int> &info) {
   return kernel_path_at(info.param).name;
}

// The range excludes its end, and GoogleTest evaluates it while registering tests, before SetUp()
// has run.
INSTANTIATE_TEST_SUITE_P(Paths, KernelPath, testing::Range(0, kernel_path_count()), path_name);

// The first processor's flags, as the kernel lists them.
std::vector<std::string> cpu_flags() {
   std::ifstream info("/proc/cpuinfo");
   std::string line;
   while (std::getline(info, line))
      if (line.rfind("flags", 0) == 0) {
         std::istringstream words(line.substr(line.find(':') + 1));
         std::vector<std::string> flags;
         for (std::string w; words >> w;)
            flags.push_back(w);
         return flags;
      }
   return {};
}

#if defined(__x86_64__)
// Each x86 path where the CPU has its instructions, the widest last (the one
// in use); the AVX-512 one needs its byte and word instructions (avx512bw).
TEST(KernelPaths, AreThoseTheCpuRunsWidestLast) {
   const std::vector<std::string> flags = cpu_flags();
   ASSERT_FALSE(flags.empty());
   auto has = [&](const char *flag) {
      return std::find(flags.begin(), flags.end(), flag) != flags.end();
   };
   std::vector<std::string> expected{"portable", "sse2"};
   if (has("avx2"))
      expected.push_back("avx2");
   if (has("avx2") && has("avx512bw"))
      expected.push_back("avx512bw");
   std::vector<std::string> offered;
   for (int i = 0; i < kernel_path_count(); i++)
      offered.push_back(kernel_path_at(i).name);
   EXPECT_EQ(offered, expected);
}
#endif

} // namespace
