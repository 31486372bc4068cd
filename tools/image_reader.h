// Reading a user's image (PNG, JPEG, BMP, PCX, TGA or LBM) and turning it into
// a 320x200 heat map. The file's kind is told from its first bytes, never from
// its name, and its header is checked before any decoder sees it: decoders of
// outside files trust what headers claim (a PNG claiming 100000x100000 pixels
// would have the reader allocate for it), and the add-ons quietly return half
// an image from a file that is cut short.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <string>
#include <vector>

// Largest side accepted in either direction; a header claiming more is refused.
constexpr int image_max_side = 16384;

enum class image_kind { png, jpeg, bmp, pcx, tga, lbm };

struct image_header {
   image_kind kind;
   int width, height;
   bool alpha; // has transparency (a PNG with an alpha channel or a tRNS chunk)
};

// Starts the add-ons and the colour settings the reader needs; once, after the
// library is installed.
void start_image_reader();

// Null when `data` is a complete image of a kind the reader knows, with a size
// of 1..16384 in each direction; its kind and size in *header. Otherwise the
// reason, a phrase such as "not an image (PNG, JPEG, BMP, PCX, TGA or LBM)".
const char *check_image(const std::vector<unsigned char> &data, image_header *header);

// The whole file, or null and the reason: not there, a folder, unreadable, empty.
const char *read_file(const char *name, std::vector<unsigned char> *data);

// Decodes a checked image (`name` is where `data` came from, for the readers that
// only read files). Null and the reason when the decoder fails or disagrees with
// the header. The bitmap is 8 bits with *palette, or 15 to 32 bits.
BITMAP *decode_image(const char *name, const std::vector<unsigned char> &data,
                     const image_header &header, PALETTE palette, const char **reason);

// Fills the 8-bit 320x200 `heat` with the image scaled to fit, proportions
// kept and centred, the rest cold. Each heat pixel is the mean brightness of
// the source area it covers (partly covered source pixels count by the part),
// which keeps a logo's edges sharp when enlarging and smooth when shrinking.
// Transparent parts are cold when `alpha` says the image has transparency.
void image_to_heat(BITMAP *image, const RGB *palette, bool alpha, BITMAP *heat);

// All of it: reads and checks `name`, then decodes and converts it into `heat`
// in a child process, so that a reader crashing on a file the checks let
// through ends only the child. Null, or the reason.
const char *image_file_to_heat(const char *name, BITMAP *heat);
