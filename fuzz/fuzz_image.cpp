// libFuzzer target for a user's image: any bytes go through the check of
// their kind, header and structure, and what passes with a small size is
// decoded by the library's reader or its PNG or JPEG add-on and turned into
// heat, as `flame-pictures --convert` does.
#include "image_reader.h"
#include "scratch_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Larger images are accepted by the tool but too slow to decode here.
constexpr long max_fuzzed_pixels = 512L * 512;

BITMAP *heat = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
   install_allegro(SYSTEM_NONE, &errno, atexit);
   start_image_reader();
   set_color_depth(8);
   heat = create_bitmap(320, 200);
   set_color_depth(32);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
   const std::vector<unsigned char> bytes(data, data + size);
   image_header header;
   if (check_image(bytes, &header) ||
       static_cast<long>(header.width) * header.height > max_fuzzed_pixels)
      return 0;
   // The library's own readers read files.
   const std::string path = write_scratch_file("fuzz-image", "", data, size);
   if (path.empty())
      return 0;
   PALETTE palette;
   const char *reason = nullptr;
   BITMAP *image = decode_image(path.c_str(), bytes, header, palette, &reason);
   if (!image)
      return 0;
   image_to_heat(image, palette, header.alpha, heat);
   destroy_bitmap(image);
   return 0;
}
