// Checks of our own, only where a reader is known to let a damaged file
// through or to misbehave on one. Each returns no_reason when the file passes.
#pragma once

#include "image_kind.h"
#include "report.h"

// PNG: every chunk whole, with a right checksum, up to the end chunk.
reason_code check_png_chunks(const bytes &d);
// JPEG: the end marker after the first scan.
reason_code check_jpeg_end(const bytes &d);
// WebP: as long as its RIFF header says.
reason_code check_webp_length(const bytes &d);
// ICO: every image its directory lists inside the file.
reason_code check_ico_directory(const bytes &d);
// An icon that holds only PNG images: its largest, which the loader's icon
// reader would skip. Empty when the icon holds a bitmap. (Directory checked.)
bytes largest_png_in_icon(const bytes &d);
// PCX and LBM, for the library's readers: a variant they read, and the size.
reason_code check_pcx(const bytes &d, long *w, long *h);
reason_code check_lbm(const bytes &d, long *w, long *h);
// XPM and XBM: the size the text claims, and no_reason; `unclaimed` when it
// claims none, no_size when it claims an empty one.
reason_code check_text_size(const bytes &d, reason_code unclaimed, long *w, long *h);
