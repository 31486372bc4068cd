// What the readers of one kind of image would load lazily, loaded before the
// system call filter goes on: once it is on, nothing new can be mapped as
// code, and a decoder that reaches for a module then is stopped. Called in the
// child, for the kind a first locked-down child told from the file's first
// bytes (sniff_kind), so that a PNG costs the PNG reader's start alone.
#pragma once

#include "image_kind.h"

// For a kind the loader reads, its module (PNG: also the Latin-1 converter
// its text chunks need; XPM: the shared MIME database its reading by file
// name tells kinds by); for HEIF, JPEG XL and TIFF, their reader module. For
// a kind only the loader can tell (kind_unknown): every module, the MIME
// database, the C library's character-set converters that XML encodings need
// (gconv modules), and the fonts, their configuration and caches that an
// SVG's text is drawn with. For an SVG: its reader and those of the images it
// may embed (PNG, JPEG, GIF, WebP, BMP, ICO), the MIME database, and the
// converters and the fonts only when the sniffer told that it needs them
// (`kind` carrying sniffed_character_sets and sniffed_text).
void preload_lazy_parts(int kind);
