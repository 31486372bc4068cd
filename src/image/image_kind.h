// Telling an image's kind: from its first bytes, as this program reads them,
// and from the name the loader gives the module that took it. A kind is an
// index into one table of names, which is how the child reports it.
#pragma once

#include "common/bytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using bytes = std::vector<unsigned char>;

enum image_kind : unsigned char {
   kind_unknown, // any image whose kind is not known
   kind_png,
   kind_jpeg,
   kind_gif,
   kind_webp,
   kind_svg,
   kind_tiff,
   kind_bmp,
   kind_ico,
   kind_ani,
   kind_tga,
   kind_pnm,
   kind_xpm,
   kind_xbm,
   kind_icns,
   kind_qtif,
   kind_avif,
   kind_heif,
   kind_pcx,
   kind_lbm,
   kind_jxl,
   kind_count
};

// "PNG", "JPEG"... as the user reads it; "image" for kind_unknown.
const char *kind_name(int kind);
// The kind of a loader module's format name ("png", "jpeg", "svg"...).
image_kind kind_of_format(const char *format_name);

// The kind the first bytes say, for the kinds this program handles itself or
// checks before the loader sees them (SVG, which the loader tells only from
// its first 256 bytes; HEIF of HEVC pictures, read through libheif itself);
// kind_unknown for the rest.
image_kind kind_of_data(const bytes &d);
// The kind as far as the first bytes tell it: kind_of_data's, and the kinds
// the loader reads whose first bytes are theirs alone (GIF, BMP, TIFF, ANI,
// ICNS, PNM; gzip, which is a compressed SVG); kind_unknown for the rest
// (TGA, QTIF, AVIF...). The decoding child warms up what this kind needs.
image_kind sniff_kind(const bytes &d);
// What an SVG's warm-up needs besides its reader, as its bytes tell: fonts
// when the word "text" appears anywhere (no element draws text without it in
// its name: <text>, <svg:text>), the character-set converters when it is not
// plain UTF-8 (an XML declaration naming another encoding, a UTF-16 or UTF-32
// start, or compressed). The sniffer reports them with the kind.
constexpr unsigned sniffed_text = 0x40, sniffed_character_sets = 0x80;
unsigned svg_needs(const bytes &d);
// Whether the reader of a kind so told (with what svg_needs adds) may draw
// text, in the fonts, which it then opens.
bool kind_draws_text(int told);

// The loader's module for a kind sniff_kind tells, or null for the kinds the
// loader must tell itself (kind_unknown) or does not read.
const char *loader_format(image_kind kind);
bool is_tiff(const bytes &d);
// A gzip stream: a compressed SVG, which the loader does not tell by content.
bool is_gzip(const bytes &d);
// XML whose first element is <svg> (or <prefix:svg>), after anything XML
// allows before it (declaration, comments, processing instructions, a
// DOCTYPE with its internal subset) within the first svg_prolog_bytes.
bool is_svg_text(const bytes &d);
constexpr size_t svg_prolog_bytes = 8192;
