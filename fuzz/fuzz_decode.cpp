// libFuzzer target for every reader of users' images: any bytes go the way the
// decoding child takes them, in this process and without its lock-down (which
// would end the fuzzer): the kind told from the first bytes, the checks of our
// own (PNG chunks, a JPEG's end, a WebP's and an icon's lengths, the BMP
// layout, the SVG prolog and HEIF brands), then the reader of that kind: the
// desktop's loader and its modules (PNG, JPEG, GIF, WebP, SVG through librsvg,
// BMP, ICO, ANI, ICNS, PNM, TGA, XPM...), libtiff, libheif, libjxl, the
// library's PCX and LBM readers, the XBM reader; then the heat as the parent
// reads the report back. (The seeds, one of each kind, are made by fuzz/seeds.)
#include "image/image_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

BITMAP *heat = nullptr;
int report_pipe[2];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
   install_allegro(SYSTEM_NONE, &errno, atexit);
   set_color_depth(8);
   heat = create_bitmap(320, 200);
   if (pipe2(report_pipe, O_NONBLOCK) != 0)
      abort();
   // Room for a whole report.
   fcntl(report_pipe[1], F_SETPIPE_SZ, 1 << 17);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
   decode_and_report(std::vector<unsigned char>(data, data + size), report_pipe[1], false);
   std::vector<unsigned char> report(1 << 17);
   const ssize_t n = read(report_pipe[0], report.data(), report.size());
   read_child_report(report.data(), n > 0 ? size_t(n) : 0, heat);
   return 0;
}
