// TIFF through libtiff itself, which takes more than the loader's TIFF module:
// its RGBA reading takes BigTIFF (which the module does not know) and every
// layout libtiff turns into colour; grey of more than 8 bits a sample or of
// numbers (which the module makes transparent black) is read by its lines.
#pragma once

#include "image_kind.h"
#include "report.h"

// Writes the kind and the heat or the reason, and returns true; false (having
// named at most the kind) when libtiff cannot read the file, for the loader
// to try.
bool decode_tiff(const bytes &data, report_writer &out, BITMAP *heat);
