// libFuzzer target for every reader of users' images: any bytes go the way the
// decoding child takes them, in this process and without its lock-down (which
// would end the fuzzer): the kind told from the first bytes, the checks of our
// own (PNG chunks, a JPEG's end, a WebP's and an icon's lengths, the BMP
// layout, the SVG prolog and HEIF brands), then the reader of that kind: the
// desktop's loader and its modules (PNG, JPEG, GIF, WebP, SVG through librsvg,
// BMP, ICO, ANI, ICNS, PNM, TGA, XPM...), libtiff, libheif, libjxl, the
// library's PCX and LBM readers, the XBM reader; then the heat as the parent
// reads the report back. (The seeds, one of each kind, are made by fuzz/seeds.)
#include "child_pipe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
   start_child_pipe();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
   decode_and_read_back(data, size);
   return 0;
}
