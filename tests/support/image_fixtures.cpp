/*
 * Builds the test pictures and runs the picture tool on them. Pictures come from ImageMagick,
 * through shell commands put together here, or from bytes assembled in strings with the endian
 * helpers. The helpers that alter a PNG read the file, change it in memory and write it back, so
 * it must exist first. Heat maps go the other way, from the tool's output file through the bitmap
 * loader to the mean of a box of pixels.
 */
#include "image_fixtures.h"
#include "demo_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>
#include <zlib.h>

// The shell then takes the path as one word, spaces included; the path must have no single quote
// of its own.
std::string in_quotes(const std::string &s) { return "'" + s + "'"; }

void write_whole(const std::string &path, const std::string &bytes) {
   std::ofstream(path, std::ios::binary) << bytes;
}

void make_image(const std::string &path, const std::string &drawing, const std::string &kind) {
   int status;
   const std::string out =
       shell("convert " + drawing + " " + kind + in_quotes(path) + " 2>&1", &status);
   // A failed assertion leaves only this function; the caller goes on without the image unless it
   // checks for the failure.
   ASSERT_EQ(status, 0) << out;
}

std::string block_drawing(bool right, bool bottom, int w, int h) {
   // At 640x480 the block is 128x96; at the bottom right it runs from 512,384 to 639,479, since
   // the rectangle's corners are inclusive.
   const int bw = w / 5, bh = h / 5, x = right ? w - bw : 0, y = bottom ? h - bh : 0;
   return "-size " + std::to_string(w) + "x" + std::to_string(h) +
          " xc:black -fill white -draw 'rectangle " + std::to_string(x) + "," + std::to_string(y) +
          " " + std::to_string(x + bw - 1) + "," + std::to_string(y + bh - 1) + "'";
}

std::string convert_image(const std::string &in, const std::string &out, int *status,
                          const std::string &environment) {
   return shell(environment + " '" FLAME_PICTURES_TOOL "' --convert " + in_quotes(in) + " " +
                    in_quotes(out) + " 2>&1",
                status);
}

bitmap_ptr load_heat(const std::string &path) {
   start_library_without_display();
   PALETTE ignored;
   bitmap_ptr heat(load_bitmap(path.c_str(), ignored));
   // Another depth or size counts as unreadable, so callers may index 320x200 bytes without
   // checking again.
   if (heat && (bitmap_color_depth(heat.get()) != 8 || heat->w != 320 || heat->h != 200))
      heat.reset();
   return heat;
}

bitmap_ptr converted_heat(const std::string &image, const std::string &heat_path) {
   int status;
   const std::string out = convert_image(image, heat_path, &status);
   if (status != 0 || !out.empty()) {
      ADD_FAILURE() << "converting " << image << ": status " << status << ", said: " << out;
      return nullptr;
   }
   return load_heat(heat_path);
}

double mean_heat(const BITMAP *heat, int x0, int y0, int x1, int y1) {
   double sum = 0;
   for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
         sum += heat->line[y][x];
   // The box must not be empty, or this is 0 / 0, and must lie inside the bitmap.
   return sum / ((x1 - x0) * (y1 - y0));
}

screen_point on_screen(double iw, double ih, double fx, double fy) {
   // Columns across and rows down the image takes, its height limited by the
   // room's rows or its width by the screen's columns.
   double rows = rows_above_floor, columns = rows * 1.2 * iw / ih;
   // A 640x480 image takes 107 * 1.2 * 4 / 3 = 171.2 columns at full height. One of 1600x400 would
   // take 513.6, so it gets 320 columns and 320 / 4.8 = 66.7 rows.
   if (columns > 320)
      columns = 320, rows = columns / (1.2 * iw / ih);
   const double left = (320 - columns) / 2, top = (rows_above_floor - rows) / 2;
   return {int(std::floor(left + fx * columns)), int(std::floor(top + fy * rows))};
}

// At most 4 bytes: a shift by 32 or more is undefined for this type.
std::string little_endian(uint32_t v, int bytes) {
   std::string s;
   for (int i = 0; i < bytes; i++)
      s += char(v >> (8 * i));
   return s;
}
std::string big_endian_16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string big_endian_32(uint32_t v) {
   return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

void write_lbm_block(const std::string &path, bool right, bool bottom) {
   // Rows are padded to whole 16-bit words: 640 pixels make 40 words, 80 bytes.
   const int w = 640, h = 480, row_bytes = (w + 15) / 16 * 2;
   std::string bmhd = big_endian_16(w) + big_endian_16(h) + std::string(4, '\0') + char(8) +
                      std::string(3, '\0') + big_endian_16(0) + char(1) + char(1) +
                      big_endian_16(w) + big_endian_16(h);
   std::string cmap;
   for (int i = 0; i < 256; i++)
      cmap += std::string(3, char(i));
   std::string body;
   // Each row is stored as eight one-bit lines, one for each plane, before the next row begins.
   for (int y = 0; y < h; y++)
      for (int plane = 0; plane < 8; plane++) {
         std::string bits(row_bytes, '\0');
         for (int x = 0; x < w; x++) {
            const bool in_x = right ? x >= w - w / 5 : x < w / 5;
            const bool in_y = bottom ? y >= h - h / 5 : y < h / 5;
            if (in_x && in_y) // colour 255: every plane set
               bits[x / 8] = char(bits[x / 8] | (0x80 >> (x % 8)));
         }
         body += bits;
      }
   // The chunks' lengths are all even, so none needs IFF's pad byte. The FORM length counts "ILBM"
   // but not FORM's own 8-byte header.
   const std::string chunks = "ILBM" + std::string("BMHD") + big_endian_32(20) + bmhd + "CMAP" +
                              big_endian_32(768) + cmap + "BODY" +
                              big_endian_32(uint32_t(body.size())) + body;
   write_whole(path, "FORM" + big_endian_32(uint32_t(chunks.size())) + chunks);
}

uint32_t png_crc(const std::string &bytes) {
   uint32_t c = 0xFFFFFFFFu;
   for (unsigned char b : bytes) {
      c ^= b;
      // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // mixed in without a branch.
      for (int k = 0; k < 8; k++)
         c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
   }
   return ~c;
}

std::string png_chunk(const std::string &type, const std::string &data) {
   // The checksum covers the type and the data, but not the length.
   return big_endian_32(uint32_t(data.size())) + type + data + big_endian_32(png_crc(type + data));
}

void claim_png_size(const std::string &path, uint32_t w, uint32_t h) {
   std::string png = read_whole(path);
   // The width follows 8 signature bytes, 4 of length and 4 of type. The checksum, at 16 + 13 =
   // 29, is taken over the 17 bytes of type and header data from 12.
   png.replace(16, 8, big_endian_32(w) + big_endian_32(h));
   png.replace(29, 4, big_endian_32(png_crc(png.substr(12, 17))));
   write_whole(path, png);
}

void insert_png_chunks(const std::string &path, const std::string &chunks) {
   std::string png = read_whole(path);
   png.insert(8 + 25, chunks); // the signature, then the header chunk's 25 bytes
   write_whole(path, png);
}

std::string zlib_compressed(const std::string &data) {
   uLongf size = compressBound(uLong(data.size()));
   std::string out(size, '\0');
   // `size` goes in as the room available and comes back as the length used.
   compress(reinterpret_cast<Bytef *>(&out[0]), &size, reinterpret_cast<const Bytef *>(data.data()),
            uLong(data.size()));
   out.resize(size);
   return out;
}

std::string zero_png(uint32_t w, uint32_t h) {
   z_stream z{};
   deflateInit(&z, 9);
   // A filter byte of 0, then eight pixels to a byte, rounded up.
   const std::vector<unsigned char> row(1 + (w + 7) / 8, 0);
   std::string compressed;
   std::vector<unsigned char> buffer(1 << 16);
   // The extra turn, y == h, feeds nothing and finishes the stream.
   for (uint32_t y = 0; y <= h; y++) {
      z.next_in = const_cast<unsigned char *>(row.data());
      z.avail_in = y < h ? uInt(row.size()) : 0;
      // A full buffer may mean more output is waiting; space left over means deflate is done with
      // this input.
      do {
         z.next_out = buffer.data();
         z.avail_out = uInt(buffer.size());
         deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
         compressed.append(reinterpret_cast<char *>(buffer.data()), buffer.size() - z.avail_out);
      } while (z.avail_out == 0);
   }
   deflateEnd(&z);
   // The explicit length keeps the zero bytes, which would otherwise end the string.
   const std::string header = big_endian_32(w) + big_endian_32(h) + std::string("\x01\0\0\0\0", 5);
   return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", compressed) +
          png_chunk("IEND", "");
}
