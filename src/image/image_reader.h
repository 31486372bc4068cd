// Reading a user's image and turning it into a 320x200 heat map. The desktop's
// image loader (gdk-pixbuf and its modules: PNG, JPEG, GIF, WebP, SVG, TIFF,
// BMP, ICO, TGA, PNM, XPM...) reads most kinds; the library's own readers read
// PCX and LBM, which the loader has no module for, and XBM, which the loader
// tells by its name alone, is read here. The kind is told from the file's
// first bytes, never from its name.
//
// All decoding happens in a child process, locked down before it looks at the
// data (sandbox.h), and warmed up for the kind a first locked-down child, the
// sniffer, told from the first bytes. The child hands back the heat map or a short coded
// reason (report.h); the parent only reads the file and that report. What
// stands out in the image burns (fit.h).
//
// The rooms: image_kind (telling the kind), own_checks (where a reader lets a
// damaged file through), pixbuf_loader (the desktop's loader), library_readers
// (PCX, LBM, XBM), fit (the image as heat on the 4:3 screen), report (the
// child's pipe, both ends), preload and sandbox (the lock-down), reader_modules
// (the readers loaded only when their kind comes), decode (the child's work),
// decoder_module (decode and all it calls as a module of its own, which the
// decoding child loads as it starts: the program itself links none of the
// loader's libraries), child (the sniffer and the decoder, their deadline,
// their end).
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// The largest image decoded, in pixels (8000x5000, say). A header that claims
// more is refused before anything is decoded, except a JPEG's, which is
// decoded at a half, a quarter or an eighth of its size when it is larger than
// it will be seen: the budget holds for what is decoded. Vector images are
// drawn at the size they fill, so their claimed size is never refused.
constexpr long image_max_pixels = 40000000;
// HEIF pictures, which libheif decodes only whole, may have more: phones'
// 48- and 50-megapixel photos (8160x6120). libheif and its HEVC decoder hold
// about 11 bytes a pixel at their peak.
constexpr long heif_max_pixels = 50000000;
// The decoding child's memory (what it writes to, not what it reserves) and
// CPU time. (A phone's detailed 48-megapixel HEIC takes its HEVC decoder alone
// about 3 seconds.)
constexpr long image_max_memory = 768L << 20;
constexpr int image_max_cpu_seconds = 8;

// The reason given when nothing in the image stands out from its background,
// which the caller words with the file's name.
extern const char *const nothing_stands_out_text;

// The whole file, and an empty reason; or the reason: not there, a folder,
// unreadable, empty.
std::string read_file(const char *name, std::vector<unsigned char> *data);
// All of a stream (standard input), and an empty reason; or the reason.
std::string read_stream(FILE *stream, std::vector<unsigned char> *data);

// All of it: reads `name` and has a child decode it into the 8-bit 320x200
// `heat`. Empty, or the reason (a phrase such as "not an image of a kind it
// can read"), with `heat` cold.
std::string image_file_to_heat(const char *name, BITMAP *heat);
// The same for an image already in memory (read from standard input, say).
std::string image_data_to_heat(const std::vector<unsigned char> &data, BITMAP *heat);

// ---- The parts, for the fuzz targets and the child ----

// What the child reported on its pipe, `report` being all it wrote: fills
// `heat` and returns an empty string, or returns the reason. Anything else
// than a well-formed report is "the decoder failed on it".
std::string read_child_report(const unsigned char *report, size_t size, BITMAP *heat);

// Decodes `data` and converts it into `heat` in this process, writing the
// report for read_child_report on `fd`. Locks this process down first when
// `lock_down` is true (only ever in the child), warmed up for `sniffed_kind`,
// the kind a locked-down sniffer told (sniff_kind); unlocked, it tells the
// kind itself.
void decode_and_report(const std::vector<unsigned char> &data, int fd, bool lock_down,
                       int sniffed_kind = 0);
