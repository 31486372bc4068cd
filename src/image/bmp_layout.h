// The loader's BMP reader misreads a palette image whose palette is not where
// and as long as it expects: one with a gap before its pixels, an OS/2 one
// whose palette is shorter than its depth allows, one whose header points at
// its palette as if it were the pixels (files that viewers read). Such a file
// is rewritten in memory into the plain layout: a version 3 header, the
// palette with its length given, the pixels right after it.
#pragma once

#include "image_kind.h"

// The file in the plain layout, or empty when it is plain already (or not a
// palette image the rewriting understands; the reader then reads it as it is).
bytes bmp_in_plain_layout(const bytes &d);
