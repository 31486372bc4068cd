// TIFF through libtiff's own RGBA reading, which the loader's TIFF module
// reaches only for some files: it takes 16-bit grey (which the module makes
// transparent black), BigTIFF (which the module does not know), and the other
// layouts libtiff turns into colour.
#pragma once

#include "image_kind.h"
#include "report.h"

bool is_tiff(const bytes &d);

// Writes the kind and the heat or the reason, and returns true; false (having
// written nothing) when libtiff cannot read the file as colour, for the
// loader to try.
bool decode_tiff(const bytes &data, report_writer &out, BITMAP *heat);
