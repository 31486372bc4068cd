// The readers whose libraries start with work of their own when they are
// loaded (libjxl's highway measures a timer, libheif's HEVC decoder builds
// tables, libtiff brings eleven more libraries) are modules of their own,
// loaded only when a file of their kind comes: the decoding child loads the
// one it needs before its lock-down, a process that decodes unlocked (a fuzz
// target) on first use (common/program_module.h).
#pragma once

#include "image_kind.h"
#include "report.h"

// (The last finds a WebP's orientation, in libwebpdemux and libexif.)
enum reader_module { module_heif, module_jxl, module_tiff, module_webp_exif, module_count };

// Loads the module and warms its library up (libheif's plugins); false when
// it cannot be found or loaded.
bool load_reader_module(reader_module module);

// A WebP's EXIF orientation (webp_orientation.h), 0 also when the module
// cannot be loaded.
int webp_orientation_by_module(const bytes &data);

// Reads `data` through the module, as its reader does: writes the kind, then
// the heat or the reason, and returns true; false when the module has not
// the reader's answer: libtiff cannot read it, for the loader to try, or the
// module could not be loaded.
bool read_with_module(reader_module module, const bytes &data, report_writer &out, BITMAP *heat);
