// HEIF of HEVC pictures (a phone's HEIC photos) through libheif itself: the
// loader's module decodes them into one more full-size copy than this reader
// does, which a 48-megapixel photo cannot afford. The embedded thumbnail is
// read instead when it is at least as large as the picture will be seen.
#pragma once

#include "image_kind.h"
#include "report.h"

// Writes the kind and then the heat or the reason.
void decode_heif(const bytes &data, report_writer &out, BITMAP *heat);
