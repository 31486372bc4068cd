// Images the tests of the picture tool's conversion make for themselves
// (with ImageMagick's convert, or byte by byte), and the tool run on them.
#pragma once

#include "bitmaps.h"
#include "room.h"

#include <cstdint>
#include <string>

std::string in_quotes(const std::string &s);
void write_whole(const std::string &path, const std::string &bytes);

// Makes an image with ImageMagick's convert; `drawing` is its arguments
// before the output name, `kind` a format for when the name does not say it.
void make_image(const std::string &path, const std::string &drawing, const std::string &kind = "");
// A w x h black image with a white block, a fifth of each side, in a corner.
std::string block_drawing(bool right, bool bottom, int w = 640, int h = 480);

// The picture tool's conversion of `in` into `out`: its output, both streams.
// `environment` comes before the command (NAME=VALUE ...).
std::string convert_image(const std::string &in, const std::string &out, int *status,
                          const std::string &environment = "");
// A 320x200 8-bit heat map as the tool wrote it, or null.
bitmap_ptr load_heat(const std::string &path);
// Converts `image` into `heat_path` and loads the heat map: null, with the
// test failed and the tool's words, unless the tool succeeded and said nothing.
bitmap_ptr converted_heat(const std::string &image, const std::string &heat_path);
// The mean heat in the box [x0, x1) x [y0, y1) of the picture.
double mean_heat(const BITMAP *heat, int x0, int y0, int x1, int y1);

// Where the point (fx, fy) of an image of iw x ih, in fractions of its
// width and height, lands in the picture: the image as large as fits the
// 320 columns and the rows above the floor, centred there, seen at 4:3 (a
// picture row is 1.2 columns tall).
struct screen_point {
   int x, y;
};
screen_point on_screen(double iw, double ih, double fx, double fy);

std::string little_endian(uint32_t v, int bytes);
std::string big_endian_16(unsigned v);
std::string big_endian_32(uint32_t v);

// An uncompressed 8-plane ILBM with a grey colour map, written here (ImageMagick
// writes none): a 640x480 black image with the white block in a corner.
void write_lbm_block(const std::string &path, bool right, bool bottom);

// The PNG chunk checksum, for fixtures whose chunks are written here.
uint32_t png_crc(const std::string &bytes);
// A PNG chunk with its length and checksum.
std::string png_chunk(const std::string &type, const std::string &data);
// A valid PNG whose header claims another size, its checksum made right.
void claim_png_size(const std::string &path, uint32_t w, uint32_t h);
// `chunks` put into the PNG file at `path` right after its header chunk.
void insert_png_chunks(const std::string &path, const std::string &chunks);
// `data` compressed as a zlib stream.
std::string zlib_compressed(const std::string &data);
// A valid w x h one-bit black PNG: zeros, compressed as they go.
std::string zero_png(uint32_t w, uint32_t h);
