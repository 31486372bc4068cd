// The desktop's image loader (gdk-pixbuf) as this program uses it: fed the
// file from memory, told the size it should decode at before it decodes a
// pixel, and its image turned upright and into heat.
#pragma once

#include "image_kind.h"
#include "report.h"

// Decodes `data` through the loader's modules (the kind told by content),
// writing the kind and then the heat or the reason.
void decode_with_loader(const bytes &data, report_writer &out, BITMAP *heat);

// An XPM, from `memory_file`, which holds it (made before the lock-down): the
// XPM reader, fed piece by piece, would keep what it is fed in a temporary
// file of its own, which the child may not make.
void decode_xpm(const bytes &data, int memory_file, report_writer &out, BITMAP *heat);
