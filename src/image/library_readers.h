// The kinds the loader does not read: PCX and LBM through the library's own
// readers, XBM (which the loader tells by its name alone, and a file in
// memory has none) through the reading of its bits here. Each writes its
// report: the kind, then the heat or the reason.
#pragma once

#include "image_kind.h"
#include "report.h"

// `memory_file` holds `data`, made before the lock-down: the library's
// readers read a file by its name.
void decode_with_library(const bytes &data, int memory_file, report_writer &out, BITMAP *heat);
void decode_xbm(const bytes &data, report_writer &out, BITMAP *heat);
