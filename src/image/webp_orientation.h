// The way a WebP's camera held it: the orientation in its EXIF chunk, which
// the loader's WebP module does not read (it does for JPEG).
#pragma once

#include "image_kind.h"

// EXIF's orientation, 1 (upright) to 8; 0 when the file says none.
int webp_exif_orientation(const bytes &data);
