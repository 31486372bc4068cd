// libFuzzer target for users' images, on the two sides of the decoding
// child's pipe. An input starting with a PCX or LBM header goes through the
// library's reader, one starting as an XBM through the reading of its bits,
// and the conversion to heat as the child runs them
// (without the lock-down, which would end the fuzzer), and its report is read
// back as the parent reads it; any other input is read as a report itself,
// as if a child had written it.
#include "child_pipe.h"
#include "common/bytes.h"
#include "image/image_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Larger images are accepted by the tool but too slow to decode here.
constexpr long max_fuzzed_pixels = 512L * 512;

// The size a PCX, LBM or XBM header claims, or 0 for none of them.
long claimed_pixels(const uint8_t *data, size_t size) {
   if (size >= 8 && memcmp(data, "#define ", 8) == 0) {
      const std::string text(reinterpret_cast<const char *>(data), std::min<size_t>(size, 4096));
      const size_t width = text.find("_width "), height = text.find("_height ");
      long w = 0, h = 0;
      if (width != std::string::npos && height != std::string::npos)
         sscanf(text.c_str() + width + 7, "%ld", &w), sscanf(text.c_str() + height + 8, "%ld", &h);
      if (w <= 0 || h <= 0)
         return 1;
      return w > max_fuzzed_pixels || h > max_fuzzed_pixels ? max_fuzzed_pixels + 1 : w * h;
   }
   if (size >= 12 && data[0] == 10)
      return (long(little_endian_16(data + 8)) - little_endian_16(data + 4) + 1) *
             (long(little_endian_16(data + 10)) - little_endian_16(data + 6) + 1);
   if (size >= 12 && memcmp(data, "FORM", 4) == 0) {
      const void *found = memmem(data, size, "BMHD", 4);
      const size_t at = found ? static_cast<const uint8_t *>(found) - data : size;
      return at + 12 <= size ? long(big_endian_16(data + at + 8)) * big_endian_16(data + at + 10)
                             : 1;
   }
   return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
   start_child_pipe();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
   const long pixels = claimed_pixels(data, size);
   if (pixels == 0) {
      read_child_report(data, size, heat);
      return 0;
   }
   if (pixels < 0 || pixels > max_fuzzed_pixels)
      return 0;
   // (The library's readers read it from a file in memory the decoding makes.)
   decode_and_read_back(data, size);
   return 0;
}
