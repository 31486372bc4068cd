#include "image_reader.h"

#include <jpgalleg.h>
#include <loadpng.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Files beyond this are refused unread; the largest accepted image fits well within.
constexpr long max_file_bytes = 512L << 20;

const char *const not_an_image = "not an image (PNG, JPEG, BMP, PCX, TGA or LBM)";
const char *const too_large = "its header claims more than 16384 pixels in a direction";
const char *const no_size = "its header gives it no size";

unsigned big_endian_16(const unsigned char *p) { return p[0] << 8 | p[1]; }
unsigned little_endian_16(const unsigned char *p) { return p[0] | p[1] << 8; }
uint32_t big_endian_32(const unsigned char *p) {
   return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
int32_t little_endian_32(const unsigned char *p) {
   return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                               uint32_t(p[3]) << 24);
}

const char *check_size(long width, long height) {
   if (width <= 0 || height <= 0)
      return no_size;
   if (width > image_max_side || height > image_max_side)
      return too_large;
   return nullptr;
}

// ---- PNG: signature, IHDR first, then every chunk whole with a right CRC up to IEND ----

uint32_t crc32_of(const unsigned char *p, size_t n) {
   static const auto table = [] {
      std::vector<uint32_t> t(256);
      for (uint32_t i = 0; i < 256; i++) {
         uint32_t c = i;
         for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
         t[i] = c;
      }
      return t;
   }();
   uint32_t c = 0xFFFFFFFFu;
   for (size_t i = 0; i < n; i++)
      c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
   return c ^ 0xFFFFFFFFu;
}

const char *check_png(const std::vector<unsigned char> &d, image_header *header) {
   const unsigned char *p = d.data();
   if (d.size() < 33 || big_endian_32(p + 8) != 13 || memcmp(p + 12, "IHDR", 4) != 0)
      return "the PNG file is cut short or has no IHDR header";
   if (const char *reason = check_size(big_endian_32(p + 16), big_endian_32(p + 20)))
      return reason;
   header->width = static_cast<int>(big_endian_32(p + 16));
   header->height = static_cast<int>(big_endian_32(p + 20));
   header->alpha = p[25] == 4 || p[25] == 6;
   for (size_t at = 8;;) {
      if (d.size() - at < 12)
         return "the PNG file is cut short";
      const uint32_t length = big_endian_32(p + at);
      if (length > d.size() - at - 12)
         return "the PNG file is cut short";
      if (crc32_of(p + at + 4, length + 4) != big_endian_32(p + at + 8 + length))
         return "the PNG file is corrupted (a chunk's checksum is wrong)";
      if (memcmp(p + at + 4, "tRNS", 4) == 0)
         header->alpha = true;
      if (memcmp(p + at + 4, "IEND", 4) == 0)
         return nullptr;
      at += 12 + length;
   }
}

// ---- JPEG: marker segments whole and consistent, scans up to the end marker ----
// The JPEG add-on trusts its tables: a scan naming a Huffman table that was
// never given, or a table with more codes than its code lengths allow, makes
// it read through a null pointer. So every table and reference is checked.

struct jpeg_state {
   bool quantisation[4] = {};
   bool huffman[2][4] = {}; // [DC 0, AC 1][table]
   bool have_frame = false, have_scan = false, progressive = false;
   int components = 0;
   unsigned char id[4] = {}, table[4] = {};
};

const char *const jpeg_corrupted = "the JPEG file is corrupted (its tables do not agree)";
const char *const jpeg_unknown = "a kind of JPEG the reader does not know";

const char *check_quantisation(const unsigned char *p, size_t n, jpeg_state *st) {
   while (n > 0) {
      const int precision = p[0] >> 4, table = p[0] & 15;
      const size_t size = 1 + 64 * (precision + 1);
      if (precision > 1 || table > 3 || n < size)
         return jpeg_corrupted;
      st->quantisation[table] = true;
      p += size, n -= size;
   }
   return nullptr;
}

const char *check_huffman(const unsigned char *p, size_t n, jpeg_state *st) {
   while (n > 0) {
      if (n < 17)
         return jpeg_corrupted;
      const int kind = p[0] >> 4, table = p[0] & 15;
      if (kind > 1 || table > 3)
         return jpeg_corrupted;
      // No more codes of each length than the shorter ones leave room for.
      size_t count = 0;
      long room = 1;
      for (int length = 1; length <= 16; length++) {
         room = room * 2 - p[length];
         count += p[length];
         if (room < 0)
            return jpeg_corrupted;
      }
      if (count == 0 || count > 256 || n < 17 + count)
         return jpeg_corrupted;
      st->huffman[kind][table] = true;
      p += 17 + count, n -= 17 + count;
   }
   return nullptr;
}

const char *check_frame(int marker, const unsigned char *p, size_t n, jpeg_state *st,
                        image_header *header) {
   if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
      return jpeg_unknown;
   if (st->have_frame || n < 6)
      return jpeg_corrupted;
   if (p[0] != 8)
      return jpeg_unknown;
   if (const char *reason = check_size(big_endian_16(p + 3), big_endian_16(p + 1)))
      return reason;
   header->height = static_cast<int>(big_endian_16(p + 1));
   header->width = static_cast<int>(big_endian_16(p + 3));
   st->components = p[5];
   if ((st->components != 1 && st->components != 3) || n != 6 + 3u * st->components)
      return jpeg_unknown;
   for (int c = 0; c < st->components; c++) {
      const int across = p[7 + 3 * c] >> 4, down = p[7 + 3 * c] & 15;
      st->id[c] = p[6 + 3 * c];
      st->table[c] = p[8 + 3 * c];
      if (across < 1 || across > 2 || down < 1 || down > 2 || st->table[c] > 3)
         return jpeg_unknown;
   }
   st->have_frame = true;
   st->progressive = marker == 0xC2;
   return nullptr;
}

const char *check_scan(const unsigned char *p, size_t n, jpeg_state *st) {
   if (!st->have_frame || n < 1)
      return jpeg_corrupted;
   const int count = p[0];
   if (count < 1 || count > st->components || n != 4 + 2u * count)
      return jpeg_corrupted;
   const int start = p[1 + 2 * count], end = p[2 + 2 * count];
   const int high = p[3 + 2 * count] >> 4, low = p[3 + 2 * count] & 15;
   if (st->progressive) {
      if (start > end || end > 63 || (start == 0) != (end == 0) || (start > 0 && count != 1) ||
          high > 13 || low > 13)
         return jpeg_corrupted;
   } else if (start != 0 || end != 63 || high != 0 || low != 0) {
      return jpeg_corrupted;
   }
   for (int i = 0; i < count; i++) {
      const int id = p[1 + 2 * i], dc = p[2 + 2 * i] >> 4, ac = p[2 + 2 * i] & 15;
      int c = 0;
      while (c < st->components && st->id[c] != id)
         c++;
      if (c == st->components || dc > 3 || ac > 3 || !st->quantisation[st->table[c]])
         return jpeg_corrupted;
      const bool uses_dc = start == 0 && (!st->progressive || high == 0);
      const bool uses_ac = end > 0;
      if ((uses_dc && !st->huffman[0][dc]) || (uses_ac && !st->huffman[1][ac]))
         return jpeg_corrupted;
   }
   st->have_scan = true;
   return nullptr;
}

// Skips entropy-coded data from `at` to the next marker; false at the end of the file.
bool skip_scan_data(const std::vector<unsigned char> &d, size_t *at) {
   for (size_t i = *at; i + 1 < d.size(); i++)
      if (d[i] == 0xFF && d[i + 1] != 0x00 && !(d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7) &&
          d[i + 1] != 0xFF) {
         *at = i;
         return true;
      }
   return false;
}

const char *check_jpeg_segment(int marker, const unsigned char *p, size_t n, jpeg_state *st,
                               image_header *header) {
   if (marker == 0xDB)
      return check_quantisation(p, n, st);
   if (marker == 0xC4)
      return check_huffman(p, n, st);
   if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC)
      return check_frame(marker, p, n, st, header);
   if (marker == 0xCC)
      return jpeg_unknown;
   if (marker == 0xDA)
      return check_scan(p, n, st);
   if (marker == 0xDD && n != 2)
      return jpeg_corrupted;
   return nullptr;
}

const char *check_jpeg(const std::vector<unsigned char> &d, image_header *header) {
   jpeg_state st;
   for (size_t at = 2;;) {
      if (at >= d.size())
         return "the JPEG file is cut short";
      if (d[at] != 0xFF)
         return "the JPEG file is corrupted (a marker is missing)";
      while (at < d.size() && d[at] == 0xFF)
         at++;
      if (at >= d.size())
         return "the JPEG file is cut short";
      const int marker = d[at++];
      if (marker == 0xD9)
         return st.have_frame && st.have_scan ? nullptr : "the JPEG file has no image in it";
      if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
         continue;
      if (d.size() - at < 2)
         return "the JPEG file is cut short";
      const size_t length = big_endian_16(&d[at]);
      if (length < 2)
         return jpeg_corrupted;
      if (length > d.size() - at)
         return "the JPEG file is cut short";
      if (const char *reason = check_jpeg_segment(marker, &d[at + 2], length - 2, &st, header))
         return reason;
      at += length;
      if (marker == 0xDA && !skip_scan_data(d, &at))
         return "the JPEG file is cut short";
   }
}

// ---- The library's own formats: only the size fields the readers trust ----

const char *check_bmp(const std::vector<unsigned char> &d, image_header *header) {
   if (d.size() < 26)
      return "the BMP file is cut short";
   const int32_t info_size = little_endian_32(&d[14]);
   long width, height;
   if (info_size == 12) {
      width = little_endian_16(&d[18]);
      height = little_endian_16(&d[20]);
   } else if (info_size >= 40 && d.size() >= 54) {
      width = little_endian_32(&d[18]);
      height = std::labs(static_cast<long>(little_endian_32(&d[22])));
   } else {
      return "the BMP file has a header of an unknown kind";
   }
   header->width = static_cast<int>(std::min(width, 1L << 20));
   header->height = static_cast<int>(std::min(height, 1L << 20));
   return check_size(width, height);
}

const char *check_pcx(const std::vector<unsigned char> &d, image_header *header) {
   if (d.size() < 128)
      return "the PCX file is cut short";
   if (d[2] != 1 || d[3] != 8 || (d[65] != 1 && d[65] != 3))
      return "a kind of PCX the reader does not know (only 8 bits in 1 or 3 planes)";
   const long width = long(little_endian_16(&d[8])) - little_endian_16(&d[4]) + 1;
   const long height = long(little_endian_16(&d[10])) - little_endian_16(&d[6]) + 1;
   if (const char *reason = check_size(width, height))
      return reason;
   // The reader fills each line from the line length it is given.
   const long bytes_per_line = little_endian_16(&d[66]);
   if (bytes_per_line < width || bytes_per_line > width + 1)
      return "the PCX file is corrupted (its line length does not match its width)";
   header->width = static_cast<int>(width);
   header->height = static_cast<int>(height);
   return nullptr;
}

bool looks_like_tga(const std::vector<unsigned char> &d) {
   if (d.size() < 18 || d[1] > 1)
      return false;
   const int type = d[2] & ~8, bits = d[16];
   return (type >= 1 && type <= 3) &&
          (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32);
}

// The library's reader of run-length encoded TGA lines writes each packet
// whole, so a packet crossing the end of a line, or one made of the end of the
// file, writes past the line. Every line must be made of whole packets.
const char *check_tga_runs(const std::vector<unsigned char> &d, size_t at, int width, int height,
                           int pixel_bytes) {
   for (int y = 0; y < height; y++)
      for (int x = 0; x < width;) {
         if (at >= d.size())
            return "the TGA file is cut short";
         const int packet = d[at++], count = (packet & 0x7F) + 1;
         if (x + count > width)
            return "the TGA file is corrupted (a run crosses the end of a line)";
         const size_t bytes = size_t(packet & 0x80 ? 1 : count) * pixel_bytes;
         if (bytes > d.size() - at)
            return "the TGA file is cut short";
         at += bytes;
         x += count;
      }
   return nullptr;
}

// The library's TGA reader reads a colour map into room for 256 entries
// whatever the header says, so the map must be one it can hold.
const char *check_tga(const std::vector<unsigned char> &d, image_header *header) {
   const int map_type = d[1], type = d[2] & ~8, bits = d[16];
   const unsigned map_first = little_endian_16(&d[3]), map_length = little_endian_16(&d[5]);
   const int map_bits = d[7];
   if (map_type == 0 && (map_first != 0 || map_length != 0))
      return "the TGA file is corrupted (a colour map it says it does not have)";
   if (map_type == 1 && (map_first + map_length > 256 || map_length == 0 ||
                         (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32)))
      return "a kind of TGA the reader does not know (its colour map)";
   if ((type == 1 && (map_type != 1 || bits != 8)) || (type == 3 && bits != 8) ||
       (type == 2 && bits == 8))
      return "a kind of TGA the reader does not know";
   header->width = static_cast<int>(little_endian_16(&d[12]));
   header->height = static_cast<int>(little_endian_16(&d[14]));
   if (const char *reason = check_size(header->width, header->height))
      return reason;
   const size_t pixels_at = 18 + d[0] + size_t(map_type) * map_length * ((map_bits + 7) / 8);
   if (pixels_at > d.size())
      return "the TGA file is cut short";
   if (!(d[2] & 8))
      return nullptr;
   return check_tga_runs(d, pixels_at, header->width, header->height, (bits + 7) / 8);
}

const char *check_lbm(const std::vector<unsigned char> &d, image_header *header) {
   // FORM, its length, ILBM, then chunks; the bitmap header must come before the body.
   for (size_t at = 12; d.size() - at >= 8 && at < d.size();) {
      const uint32_t length = big_endian_32(&d[at + 4]);
      if (memcmp(&d[at], "BMHD", 4) == 0) {
         if (length < 20 || d.size() - at - 8 < 20)
            return "the LBM file is cut short";
         header->width = static_cast<int>(big_endian_16(&d[at + 8]));
         header->height = static_cast<int>(big_endian_16(&d[at + 10]));
         return check_size(header->width, header->height);
      }
      if (memcmp(&d[at], "BODY", 4) == 0 || length > d.size() - at - 8)
         break;
      at += 8 + length + (length & 1);
   }
   return "the LBM file is corrupted (no bitmap header before the pixels)";
}

// Hides what a decoder prints on standard error while it runs: the one line
// the caller writes says what went wrong.
struct quiet_stderr {
   quiet_stderr() : saved(dup(2)) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
         dup2(null, 2);
         close(null);
      }
   }
   ~quiet_stderr() {
      if (saved >= 0) {
         dup2(saved, 2);
         close(saved);
      }
   }
   int saved;
};

// Brightness of one pixel, 0..255, times its opacity when the image has transparency.
double pixel_heat(BITMAP *image, int depth, const RGB *palette, bool alpha, int x, int y) {
   const int c = getpixel(image, x, y);
   int r, g, b;
   if (depth == 8) {
      r = palette[c & 0xFF].r * 255 / 63;
      g = palette[c & 0xFF].g * 255 / 63;
      b = palette[c & 0xFF].b * 255 / 63;
   } else {
      r = getr_depth(depth, c), g = getg_depth(depth, c), b = getb_depth(depth, c);
   }
   const double luma = (299 * r + 587 * g + 114 * b) / 1000.0;
   return alpha && depth == 32 ? luma * geta32(c) / 255.0 : luma;
}

struct weight {
   int source;
   double part;
};

// For each of `cells` target pixels, the source pixels under it and how much of
// each: the image's n pixels are laid over the target from `offset` at `scale`
// target pixels per source pixel. Parts are in target pixels, so a fully
// covered target pixel's parts add up to one.
std::vector<std::vector<weight>> coverage(int cells, int n, double offset, double scale) {
   std::vector<std::vector<weight>> under(cells);
   for (int t = 0; t < cells; t++) {
      const double from = std::max(0.0, (t - offset) / scale);
      const double to = std::min(double(n), (t + 1 - offset) / scale);
      for (int s = static_cast<int>(std::floor(from)); s < to; s++) {
         const double part = (std::min(to, s + 1.0) - std::max(from, double(s))) * scale;
         if (part > 1e-9)
            under[t].push_back({s, part});
      }
   }
   return under;
}

const char *decoding_failure(image_kind kind) {
   static const char *const failures[] = {
       "the PNG file is corrupted (its pixels cannot be decoded)",
       "the JPEG file is corrupted or of a kind the reader does not know",
       "the BMP file is corrupted or of a kind the reader does not know",
       "the PCX file is corrupted",
       "the TGA file is corrupted or of a kind the reader does not know",
       "the LBM file is corrupted or of a kind the reader does not know"};
   return failures[static_cast<int>(kind)];
}

} // namespace

void start_image_reader() {
   // Brightness as stored: no gamma correction of PNGs on loading.
   _png_screen_gamma = 0.0;
   jpgalleg_init();
   // Decoded images keep their own depth, and the tool's bitmaps are 32-bit.
   set_color_conversion(COLORCONV_NONE);
}

const char *read_file(const char *name, std::vector<unsigned char> *data) {
   struct stat info;
   if (stat(name, &info) != 0)
      return strerror(errno);
   if (S_ISDIR(info.st_mode))
      return "it is a folder";
   if (!S_ISREG(info.st_mode))
      return "not a regular file";
   if (info.st_size > max_file_bytes)
      return "larger than 512 MiB";
   FILE *f = fopen(name, "rb");
   if (!f)
      return strerror(errno);
   data->resize(static_cast<size_t>(info.st_size));
   const size_t got = data->empty() ? 0 : fread(data->data(), 1, data->size(), f);
   const bool failed = ferror(f);
   const int error = errno;
   fclose(f);
   if (failed)
      return strerror(error);
   data->resize(got);
   if (data->empty())
      return "the file is empty";
   return nullptr;
}

const char *check_image(const std::vector<unsigned char> &d, image_header *header) {
   static const unsigned char png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
   *header = {};
   if (d.size() >= 8 && memcmp(d.data(), png_signature, 8) == 0)
      return header->kind = image_kind::png, check_png(d, header);
   if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
      return header->kind = image_kind::jpeg, check_jpeg(d, header);
   if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M')
      return header->kind = image_kind::bmp, check_bmp(d, header);
   if (d.size() >= 12 && memcmp(&d[0], "FORM", 4) == 0 && memcmp(&d[8], "ILBM", 4) == 0)
      return header->kind = image_kind::lbm, check_lbm(d, header);
   if (d.size() >= 4 && d[0] == 10 && d[1] <= 5 && d[2] == 1)
      return header->kind = image_kind::pcx, check_pcx(d, header);
   if (looks_like_tga(d))
      return header->kind = image_kind::tga, check_tga(d, header);
   return not_an_image;
}

BITMAP *decode_image(const char *name, const std::vector<unsigned char> &data,
                     const image_header &header, PALETTE palette, const char **reason) {
   BITMAP *image = nullptr;
   {
      quiet_stderr quiet;
      void *bytes = const_cast<unsigned char *>(data.data());
      const int size = static_cast<int>(data.size());
      switch (header.kind) {
      case image_kind::png:
         image = load_memory_png(bytes, size, palette);
         break;
      case image_kind::jpeg:
         image = load_memory_jpg(bytes, size, palette);
         break;
      case image_kind::bmp:
         image = load_bmp(name, palette);
         break;
      case image_kind::pcx:
         image = load_pcx(name, palette);
         break;
      case image_kind::tga:
         image = load_tga(name, palette);
         break;
      case image_kind::lbm:
         image = load_lbm(name, palette);
         break;
      }
   }
   if (!image) {
      *reason = decoding_failure(header.kind);
      return nullptr;
   }
   // A reader that made something else than the header said read something else.
   if (image->w != header.width || image->h != header.height) {
      destroy_bitmap(image);
      *reason = decoding_failure(header.kind);
      return nullptr;
   }
   return image;
}

void image_to_heat(BITMAP *image, const RGB *palette, bool alpha, BITMAP *heat) {
   const int out_w = heat->w, out_h = heat->h;
   const double scale = std::min(double(out_w) / image->w, double(out_h) / image->h);
   const auto across = coverage(out_w, image->w, (out_w - image->w * scale) / 2, scale);
   const auto down = coverage(out_h, image->h, (out_h - image->h * scale) / 2, scale);
   const int depth = bitmap_color_depth(image);
   // Each source line resampled across once, then the lines mixed down.
   std::vector<double> line(image->w), across_line(out_w);
   std::vector<std::vector<double>> resampled(image->h);
   std::vector<bool> used(image->h, false);
   for (const auto &cell : down)
      for (const weight &w : cell)
         used[w.source] = true;
   for (int y = 0; y < image->h; y++) {
      if (!used[y])
         continue;
      for (int x = 0; x < image->w; x++)
         line[x] = pixel_heat(image, depth, palette, alpha, x, y);
      resampled[y].assign(out_w, 0.0);
      for (int t = 0; t < out_w; t++)
         for (const weight &w : across[t])
            resampled[y][t] += w.part * line[w.source];
   }
   for (int y = 0; y < out_h; y++)
      for (int x = 0; x < out_w; x++) {
         double sum = 0;
         for (const weight &w : down[y])
            sum += w.part * resampled[w.source][x];
         heat->line[y][x] = static_cast<unsigned char>(std::lround(std::clamp(sum, 0.0, 255.0)));
      }
}

// Decodes and converts in a child process: the readers come from outside
// and trust their input, so one that still crashes on a file the checks let
// through takes only the child with it, and the caller can say so.
const char *image_file_to_heat(const char *name, BITMAP *heat) {
   std::vector<unsigned char> data;
   if (const char *reason = read_file(name, &data))
      return reason;
   image_header header;
   if (const char *reason = check_image(data, &header))
      return reason;
   const char *const failed = decoding_failure(header.kind);
   int pipe_ends[2];
   if (pipe(pipe_ends) != 0)
      return strerror(errno);
   fflush(nullptr);
   const pid_t child = fork();
   if (child < 0)
      return strerror(errno);
   if (child == 0) {
      close(pipe_ends[0]);
      PALETTE palette;
      const char *reason = nullptr;
      BITMAP *image = decode_image(name, data, header, palette, &reason);
      if (!image)
         _exit(1);
      image_to_heat(image, palette, header.alpha, heat);
      for (int y = 0; y < heat->h; y++)
         if (write(pipe_ends[1], heat->line[y], heat->w) != heat->w)
            _exit(1);
      _exit(0);
   }
   close(pipe_ends[1]);
   bool complete = true;
   for (int y = 0; y < heat->h && complete; y++)
      for (int got = 0; got < heat->w && complete;) {
         const ssize_t n = read(pipe_ends[0], heat->line[y] + got, heat->w - got);
         if (n < 0 && errno == EINTR)
            continue;
         complete = n > 0;
         got += complete ? static_cast<int>(n) : 0;
      }
   close(pipe_ends[0]);
   int status = 0;
   while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
   }
   if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      clear_to_color(heat, 0);
      return failed;
   }
   return nullptr;
}
