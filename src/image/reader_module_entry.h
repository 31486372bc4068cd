// What each reader module (reader_modules.h) exports, defined once in the
// module's reader: its reader, and what its library needs done before the
// decoding child's lock-down.
#pragma once

#include "image_kind.h"
#include "report.h"

// Writes the kind, then the heat or the reason, and returns true; false when
// the reader leaves the data to the loader.
extern "C" bool flame_image_read(const bytes &data, report_writer &out, BITMAP *heat);
extern "C" void flame_image_warm_up();
