// JPEG XL through libjxl (the loader has no module for it), turned upright as
// its orientation says, its first frame for an animation.
#pragma once

#include "image_kind.h"
#include "report.h"

// Writes the kind and then the heat or the reason.
void decode_jxl(const bytes &data, report_writer &out, BITMAP *heat);
