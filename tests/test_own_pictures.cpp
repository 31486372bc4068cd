// Burning the user's own image or words: the picture tool's conversion, and
// the installed launcher and ./run from the outside, with images
// made here by ImageMagick.
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

USE_PRIVATE_XVFB();

namespace {

std::string in_quotes(const std::string &s) { return "'" + s + "'"; }

void write_whole(const std::string &path, const std::string &bytes) {
   std::ofstream(path, std::ios::binary) << bytes;
}

// Makes an image with ImageMagick's convert; `drawing` is its arguments
// before the output name, `kind` a format for when the name does not say it.
void make_image(const std::string &path, const std::string &drawing, const std::string &kind = "") {
   int status;
   const std::string out =
       shell("convert " + drawing + " " + kind + in_quotes(path) + " 2>&1", &status);
   ASSERT_EQ(status, 0) << out;
}

// A w x h black image with a white block, a fifth of each side, in a corner.
std::string block_drawing(bool right, bool bottom, int w = 640, int h = 480) {
   const int bw = w / 5, bh = h / 5, x = right ? w - bw : 0, y = bottom ? h - bh : 0;
   return "-size " + std::to_string(w) + "x" + std::to_string(h) +
          " xc:black -fill white -draw 'rectangle " + std::to_string(x) + "," + std::to_string(y) +
          " " + std::to_string(x + bw - 1) + "," + std::to_string(y + bh - 1) + "'";
}

// The picture tool's conversion of `in` into `out`: its output, both streams.
std::string convert_image(const std::string &in, const std::string &out, int *status,
                          const std::string &environment = "") {
   return shell(environment + " '" FLAME_PICTURES_TOOL "' --convert " + in_quotes(in) + " " +
                    in_quotes(out) + " 2>&1",
                status);
}

// A 320x200 8-bit heat map as the tool wrote it, or null.
bitmap_ptr load_heat(const std::string &path) {
   start_library_without_display();
   PALETTE ignored;
   bitmap_ptr heat(load_bitmap(path.c_str(), ignored));
   if (heat && (bitmap_color_depth(heat.get()) != 8 || heat->w != 320 || heat->h != 200))
      heat.reset();
   return heat;
}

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

// An uncompressed 8-plane ILBM with a grey colour map, written here (ImageMagick
// writes none): a 640x480 black image with the white block in a corner.
void write_lbm_block(const std::string &path, bool right, bool bottom) {
   const int w = 640, h = 480, row_bytes = (w + 15) / 16 * 2;
   std::string bmhd = big_endian_16(w) + big_endian_16(h) + std::string(4, '\0') + char(8) +
                      std::string(3, '\0') + big_endian_16(0) + char(1) + char(1) +
                      big_endian_16(w) + big_endian_16(h);
   std::string cmap;
   for (int i = 0; i < 256; i++)
      cmap += std::string(3, char(i));
   std::string body;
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
   const std::string chunks = "ILBM" + std::string("BMHD") + big_endian_32(20) + bmhd + "CMAP" +
                              big_endian_32(768) + cmap + "BODY" +
                              big_endian_32(uint32_t(body.size())) + body;
   write_whole(path, "FORM" + big_endian_32(uint32_t(chunks.size())) + chunks);
}

// The PNG chunk checksum, for fixtures whose header is rewritten.
uint32_t png_crc(const std::string &bytes) {
   uint32_t c = 0xFFFFFFFFu;
   for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; k++)
         c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
   }
   return ~c;
}

// A valid PNG whose header claims another size, its checksum made right.
void claim_png_size(const std::string &path, uint32_t w, uint32_t h) {
   std::string png = read_whole(path);
   png.replace(16, 8, big_endian_32(w) + big_endian_32(h));
   png.replace(29, 4, big_endian_32(png_crc(png.substr(12, 17))));
   write_whole(path, png);
}

// A PNG chunk with its length and checksum.
std::string png_chunk(const std::string &type, const std::string &data) {
   return big_endian_32(uint32_t(data.size())) + type + data + big_endian_32(png_crc(type + data));
}

// A valid w x h one-bit black PNG: zeros, compressed as they go.
std::string zero_png(uint32_t w, uint32_t h) {
   z_stream z{};
   deflateInit(&z, 9);
   const std::vector<unsigned char> row(1 + (w + 7) / 8, 0);
   std::string compressed;
   std::vector<unsigned char> buffer(1 << 16);
   for (uint32_t y = 0; y <= h; y++) {
      z.next_in = const_cast<unsigned char *>(row.data());
      z.avail_in = y < h ? uInt(row.size()) : 0;
      do {
         z.next_out = buffer.data();
         z.avail_out = uInt(buffer.size());
         deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
         compressed.append(reinterpret_cast<char *>(buffer.data()), buffer.size() - z.avail_out);
      } while (z.avail_out == 0);
   }
   deflateEnd(&z);
   const std::string header = big_endian_32(w) + big_endian_32(h) + std::string("\x01\0\0\0\0", 5);
   return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", compressed) +
          png_chunk("IEND", "");
}

// ---- The picture tool's conversion ------------------------------------------

// Every kind read: a black image with a white block in a corner becomes a
// picture hot in that corner, cold in the other three and in the middle.
struct kind_case {
   const char *name;
   const char *file; // its kind is told from its content
   bool right, bottom;
   std::function<void(const std::string &path, bool right, bool bottom)> make;
};

// ImageMagick's convert with `before` and `after` around the drawing.
auto by_convert(const std::string &after, const std::string &format = "", int w = 640, int h = 480,
                const std::string &before = "") {
   return [=](const std::string &path, bool right, bool bottom) {
      make_image(path, before + block_drawing(right, bottom, w, h) + " " + after, format);
   };
}

const kind_case kind_cases[] = {
    {"Png", "logo.png", false, false, by_convert("")},
    {"JpegWithoutJfif", "photo.jpg", true, false,
     [](const std::string &path, bool right, bool bottom) {
        make_image(path, block_drawing(right, bottom) + " -quality 95");
        std::string jpeg = read_whole(path);
        ASSERT_EQ(jpeg.substr(2, 2), "\xFF\xE0") << "a JFIF segment first";
        jpeg.erase(2, 2 + (uint8_t(jpeg[4]) << 8 | uint8_t(jpeg[5])));
        ASSERT_NE(jpeg.substr(2, 2), "\xFF\xE0");
        write_whole(path, jpeg);
     }},
    {"ProgressiveJpeg", "photo.jpg", false, true, by_convert("-quality 95 -interlace JPEG")},
    {"Gif", "logo.gif", true, true, by_convert("")},
    {"WebP", "logo.webp", false, false, by_convert("-quality 95")},
    {"Svg", "logo.svg", true, false,
     [](const std::string &path, bool right, bool bottom) {
        write_whole(path, "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='480'>"
                          "<rect width='640' height='480' fill='black'/><rect x='" +
                              std::to_string(right ? 512 : 0) + "' y='" +
                              std::to_string(bottom ? 384 : 0) +
                              "' width='128' height='96' fill='white'/></svg>");
     }},
    {"Tiff", "logo.tif", false, true, by_convert("-compress LZW")},
    {"BmpV5TopDown", "logo.bmp", true, true,
     [](const std::string &path, bool right, bool bottom) {
        // Drawn upside down, then marked as stored top row first.
        make_image(path, block_drawing(right, !bottom) + " -type TrueColor", "BMP:");
        std::string bmp = read_whole(path);
        ASSERT_EQ(bmp.substr(14, 4), little_endian(124, 4)) << "a version 5 header";
        ASSERT_EQ(bmp.substr(22, 4), little_endian(480, 4));
        bmp.replace(22, 4, little_endian(uint32_t(-480), 4));
        write_whole(path, bmp);
     }},
    {"Ico", "logo.ico", false, false, by_convert("", "", 256, 192)},
    {"Xpm", "logo.xpm", true, true, by_convert("")},
    // Told by its content, though the loader knows it by its name alone.
    {"Xbm", "logo.xbm", false, true, by_convert("")},
    {"Pcx", "logo.pcx", true, false, by_convert("-type TrueColor", "PCX:")},
    {"Lbm", "logo.lbm", false, true, write_lbm_block},
};

void PrintTo(const kind_case &c, std::ostream *os) { *os << c.name; }

class Kind : public testing::TestWithParam<kind_case> {};

TEST_P(Kind, BurnsHotWhereTheImageIsBright) {
   const kind_case &c = GetParam();
   scratch_dir dir;
   c.make(dir.file(c.file), c.right, c.bottom);
   int status;
   const std::string out = convert_image(dir.file(c.file), dir.file("heat.pcx"), &status);
   ASSERT_EQ(status, 0) << out;
   EXPECT_EQ(out, "");
   const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   // The image is 4:3, as the screen: it fills the picture, its block the
   // corner's 64x40.
   for (const bool right : {false, true})
      for (const bool bottom : {false, true}) {
         const int x = right ? 288 : 31, y = bottom ? 180 : 19;
         const int value = heat->line[y][x];
         if (right == c.right && bottom == c.bottom)
            EXPECT_GE(value, 235) << "the block's corner, at " << x << "," << y;
         else
            EXPECT_LE(value, 20) << "another corner, at " << x << "," << y;
      }
   EXPECT_LE(heat->line[100][160], 20) << "the middle";
}

INSTANTIATE_TEST_SUITE_P(Images, Kind, testing::ValuesIn(kind_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Where the image lands and how hot, for shapes and shades.
struct conversion_case {
   const char *name;
   const char *file;    // the input's name: its kind is told from its content
   const char *drawing; // convert's arguments
   const char *kind;    // convert's output format, when not the name's
   struct expect {
      int x, y, low, high; // heat at (x, y) within [low, high]
   } expect[4];
};

// The picture is seen at 4:3: its rows are 1.2 times as tall as its columns
// are wide, so an image takes 1.2 columns per row of its own height.
const conversion_case conversions[] = {
    // A square is 240 columns by 200 rows in the middle, the sides cold.
    {"SquareIsCentred",
     "square.png",
     "-size 400x400 xc:white",
     "",
     {{41, 100, 255, 255}, {278, 100, 255, 255}, {38, 100, 0, 0}, {281, 100, 0, 0}}},
    // A quarter as wide as tall: 60 columns.
    {"TallIsCentred",
     "tall.png",
     "-size 100x400 xc:white",
     "",
     {{131, 0, 255, 255}, {188, 199, 255, 255}, {128, 100, 0, 0}, {191, 100, 0, 0}}},
    // 1.6 times as wide as tall: all 320 columns, 166.7 rows from row 16.7.
    {"WideIsCentred",
     "wide.png",
     "-size 640x400 xc:white",
     "",
     {{0, 18, 255, 255}, {319, 182, 255, 255}, {160, 15, 0, 0}, {160, 184, 0, 0}}},
    // A small logo enlarged ten times keeps a sharp edge.
    {"EnlargedEdgeStaysSharp",
     "small.png",
     "-size 32x20 xc:black -fill white -draw 'rectangle 0,0 15,19'",
     "",
     {{0, 100, 255, 255}, {159, 100, 255, 255}, {160, 100, 0, 0}, {100, 10, 0, 0}}},
    // Brightness is heat: mid grey is half heat, with no gamma applied.
    {"GreyIsHalfHeat",
     "grey.png",
     "-size 64x40 xc:'rgb(128,128,128)' -type TrueColor",
     "",
     {{10, 100, 127, 129}, {160, 100, 127, 129}, {310, 100, 127, 129}, {160, 30, 127, 129}}},
    // Black, grey and white thirds: cold, half heat and white hot.
    {"BrightestPartsBecomeTheHottest",
     "thirds.bmp",
     "-size 64x40 xc:black -fill 'rgb(128,128,128)' -draw 'rectangle 21,0 42,39' -fill white "
     "-draw 'rectangle 43,0 63,39' -type TrueColor",
     "BMP3:",
     {{10, 100, 0, 0}, {160, 100, 127, 129}, {310, 100, 255, 255}, {160, 10, 0, 0}}},
    // Brightness as the eye sees it: pure green looks brighter than pure red,
    // and red than blue (in the proportions of television's luma, 0.587, 0.299
    // and 0.114 of white).
    {"ColoursBurnAsBrightAsTheyLook",
     "colours.png",
     "-size 64x40 xc:'rgb(255,0,0)' -fill 'rgb(0,255,0)' -draw 'rectangle 21,0 42,39' -fill "
     "'rgb(0,0,255)' -draw 'rectangle 43,0 63,39' -type TrueColor",
     "",
     {{50, 100, 74, 78}, {160, 100, 148, 152}, {270, 100, 27, 31}, {160, 10, 0, 0}}},
    // Transparent white is cold; the opaque disc in the middle is hot.
    {"TransparentIsCold",
     "alpha.png",
     "-size 320x200 xc:'rgba(255,255,255,0)' -fill white -draw 'circle 160,100 160,50'",
     "PNG32:",
     {{160, 100, 255, 255}, {5, 5, 0, 0}, {315, 195, 0, 0}, {50, 100, 0, 0}}},
    // The kind comes from the content: a PNG named .jpg is read as a PNG.
    {"KindFromContentNotName",
     "misnamed.jpg",
     "-size 640x480 xc:black -fill white -draw 'rectangle 0,0 127,95'",
     "PNG:",
     {{30, 20, 255, 255}, {300, 180, 0, 0}, {64, 40, 0, 0}, {0, 0, 255, 255}}},
    // An icon holding only a PNG (as ImageMagick stores a 256x256 one), which
    // the loader's icon reader skips.
    {"IconOfAPng",
     "icon.ico",
     "-size 256x256 xc:white",
     "",
     {{41, 100, 255, 255}, {278, 100, 255, 255}, {38, 100, 0, 0}, {281, 100, 0, 0}}},
    // An XBM's leftmost pixel is the lowest bit of its byte: a white stripe
    // three pixels wide on the left, 15 columns at five per pixel.
    {"XbmLeftmostPixelIsTheLowestBit",
     "stripe.xbm",
     "-size 64x40 xc:black -fill white -draw 'rectangle 0,0 2,39'",
     "",
     {{1, 100, 255, 255}, {13, 100, 255, 255}, {16, 100, 0, 0}, {30, 100, 0, 0}}},
    // An animation burns its first frame: the block top left, not bottom right.
    {"AnimatedGivesTheFirstFrame",
     "moving.gif",
     "-delay 10 -loop 0 \\( -size 640x480 xc:black -fill white -draw 'rectangle 0,0 127,95' \\) "
     "\\( -size 640x480 xc:black -fill white -draw 'rectangle 512,384 639,479' \\)",
     "",
     {{30, 20, 255, 255}, {290, 180, 0, 0}, {160, 100, 0, 0}, {290, 20, 0, 0}}},
};

void PrintTo(const conversion_case &c, std::ostream *os) { *os << c.name; }

class Conversion : public testing::TestWithParam<conversion_case> {};

TEST_P(Conversion, GivesTheHeatOfTheImage) {
   const conversion_case &c = GetParam();
   scratch_dir dir;
   make_image(dir.file(c.file), c.drawing, c.kind);
   int status;
   const std::string out = convert_image(dir.file(c.file), dir.file("heat.pcx"), &status);
   ASSERT_EQ(status, 0) << out;
   EXPECT_EQ(out, "");
   const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   for (const auto &e : c.expect) {
      const int value = heat->line[e.y][e.x];
      EXPECT_GE(value, e.low) << "at " << e.x << "," << e.y;
      EXPECT_LE(value, e.high) << "at " << e.x << "," << e.y;
   }
}

INSTANTIATE_TEST_SUITE_P(Images, Conversion, testing::ValuesIn(conversions),
                         [](const auto &info) { return std::string(info.param.name); });

// The widest and tallest run of heat through the middle of a picture.
struct extent {
   int columns = 0, rows = 0;
};
extent hot_extent(const BITMAP *heat) {
   extent e;
   for (int x = 0; x < 320; x++)
      e.columns += heat->line[100][x] >= 128;
   for (int y = 0; y < 200; y++)
      e.rows += heat->line[y][160] >= 128;
   return e;
}

// A disc, drawn by ImageMagick or as an SVG that claims a huge size, is round
// on the 4:3 screen: as wide in columns as 1.2 times its height in rows.
TEST(Shape, ADiscIsRoundOnTheScreen) {
   scratch_dir dir;
   make_image(dir.file("disc.png"), "-size 400x400 xc:black -fill white -draw 'circle 200,200 "
                                    "200,10'");
   write_whole(dir.file("disc.svg"),
               "<svg xmlns='http://www.w3.org/2000/svg' width='1000000' height='1000000' "
               "viewBox='0 0 40 40'><circle cx='20' cy='20' r='19' fill='white'/></svg>");
   for (const char *file : {"disc.png", "disc.svg"}) {
      int status;
      const std::string out = convert_image(dir.file(file), dir.file("heat.pcx"), &status);
      ASSERT_EQ(status, 0) << file << ": " << out;
      const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
      ASSERT_NE(heat, nullptr);
      const extent e = hot_extent(heat.get());
      EXPECT_NEAR(e.columns / (1.2 * e.rows), 1.0, 0.03)
          << file << ": " << e.columns << " columns, " << e.rows << " rows";
      EXPECT_NEAR(e.rows, 190, 2) << file;
   }
}

// An SVG is drawn at the size it fills, not as a small raster enlarged: its
// edge is as sharp as a pixel, whatever it claims.
TEST(Shape, AnSvgIsDrawnAtTheSizeItFills) {
   scratch_dir dir;
   for (const char *size : {"width='16' height='10'", "width='1600000' height='1000000'"}) {
      write_whole(dir.file("half.svg"), "<svg xmlns='http://www.w3.org/2000/svg' " +
                                            std::string(size) +
                                            " viewBox='0 0 16 10'><rect width='16' height='10' "
                                            "fill='black'/><rect width='8' height='10' "
                                            "fill='white'/></svg>");
      int status;
      const std::string out = convert_image(dir.file("half.svg"), dir.file("heat.pcx"), &status);
      ASSERT_EQ(status, 0) << out;
      const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
      ASSERT_NE(heat, nullptr);
      EXPECT_EQ(heat->line[100][158], 255) << size;
      EXPECT_EQ(heat->line[100][161], 0) << size;
      EXPECT_EQ(heat->line[5][100], 0) << size << ": above the image";
   }
}

// An SVG that refers to a file outside its folder is drawn without it.
TEST(Shape, AnSvgDoesNotReadFilesOutsideItsFolder) {
   scratch_dir dir;
   make_image(dir.file("white.png"), "-size 64x64 xc:white");
   ASSERT_EQ(mkdir(dir.file("logo").c_str(), 0755), 0);
   for (const std::string &where :
        {std::string("../white.png"), "file://" + dir.file("white.png")}) {
      write_whole(dir.file("logo/logo.svg"),
                  "<svg xmlns='http://www.w3.org/2000/svg' "
                  "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                  "<rect width='8' height='8' fill='white'/><image xlink:href='" +
                      where + "' x='16' y='16' width='48' height='48'/></svg>");
      int status;
      const std::string out =
          convert_image(dir.file("logo/logo.svg"), dir.file("heat.pcx"), &status);
      ASSERT_EQ(status, 0) << out;
      const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
      ASSERT_NE(heat, nullptr);
      EXPECT_EQ(heat->line[5][45], 255) << "the SVG's own square is drawn";
      EXPECT_EQ(heat->line[120][180], 0) << where << " is not drawn";
   }
}

// The largest image accepted is decoded; one pixel more is refused from the header.
TEST(Limits, TheLargestImageIsReadAndOnePixelMoreIsNot) {
   scratch_dir dir;
   make_image(dir.file("large.jpg"), block_drawing(false, false, 8000, 5000) + " -quality 50");
   int status;
   std::string out = convert_image(dir.file("large.jpg"), dir.file("heat.pcx"), &status);
   ASSERT_EQ(status, 0) << out;
   const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   EXPECT_GE(heat->line[40][30], 235);
   EXPECT_LE(heat->line[100][160], 20);
   // 53x754717 is 40000001 pixels.
   make_image(dir.file("over.png"), "-size 8x8 xc:white");
   claim_png_size(dir.file("over.png"), 53, 754717);
   out = convert_image(dir.file("over.png"), dir.file("over.pcx"), &status);
   EXPECT_EQ(status, 1);
   EXPECT_EQ(out, "flame-pictures: cannot read \"" + dir.file("over.png") +
                      "\": its header claims 53x754717 pixels, more than the 40 million it "
                      "decodes\n");
}

// A 16000x16000 PNG of 300 KB is refused from its header, in little memory.
TEST(Limits, ABombIsRefusedBeforeItIsDecoded) {
   scratch_dir dir;
   write_whole(dir.file("bomb.png"), zero_png(16000, 16000));
   const pid_t tool = fork();
   if (tool == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(FLAME_PICTURES_TOOL, FLAME_PICTURES_TOOL, "--convert", dir.file("bomb.png").c_str(),
            dir.file("bomb.pcx").c_str(), static_cast<char *>(nullptr));
      _exit(127);
   }
   int status;
   rusage used{};
   ASSERT_EQ(wait4(tool, &status, 0, &used), tool);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
   EXPECT_LT(used.ru_maxrss, 100 * 1024) << "kilobytes at most, the tool or its child";
   int again;
   EXPECT_EQ(convert_image(dir.file("bomb.png"), dir.file("bomb.pcx"), &again),
             "flame-pictures: cannot read \"" + dir.file("bomb.png") +
                 "\": its header claims 16000x16000 pixels, more than the 40 million it "
                 "decodes\n");
   EXPECT_NE(access(dir.file("bomb.pcx").c_str(), F_OK), 0);
}

// A decoder that makes a system call the filter forbids (the test's hook
// makes one after the filter is on) ends only its child: one line.
TEST(Sandbox, AForbiddenCallEndsTheChildWithOneLine) {
   scratch_dir dir;
   make_image(dir.file("logo.png"), block_drawing(false, false));
   int status;
   EXPECT_EQ(convert_image(dir.file("logo.png"), dir.file("heat.pcx"), &status), "");
   EXPECT_EQ(status, 0) << "without the hook it is read";
   unlink(dir.file("heat.pcx").c_str());
   const std::string out = convert_image(dir.file("logo.png"), dir.file("heat.pcx"), &status,
                                         "FLAME_PICTURES_FORBIDDEN_CALL_TEST=1");
   EXPECT_EQ(status, 1);
   EXPECT_EQ(out, "flame-pictures: cannot read \"" + dir.file("logo.png") +
                      "\": the image decoder tried a system call it may not make\n");
   EXPECT_NE(access(dir.file("heat.pcx").c_str(), F_OK), 0);
}

// Words are as large as fits: one short word is wider than half the picture;
// many words take several lines and still fit.
TEST(Words, AreDrawnAsLargeAsFitsOnOneOrSeveralLines) {
   start_library_without_display();
   scratch_dir dir;
   struct extent {
      int left = 320, right = -1, top = 200, bottom = -1;
   };
   auto draw = [&](const std::string &words) {
      int status;
      const std::string out = shell("'" FLAME_PICTURES_TOOL "' --text " + in_quotes(words) + " " +
                                        in_quotes(dir.file("words.pcx")) + " 2>&1",
                                    &status);
      EXPECT_EQ(status, 0) << out;
      PALETTE ignored;
      bitmap_ptr heat(load_bitmap(dir.file("words.pcx").c_str(), ignored));
      extent e;
      if (!heat)
         return e;
      for (int y = 0; y < 200; y++)
         for (int x = 0; x < 320; x++)
            if (heat->line[y][x] == 255)
               e = {std::min(e.left, x), std::max(e.right, x), std::min(e.top, y),
                    std::max(e.bottom, y)};
      return e;
   };
   const extent hi = draw("HI");
   EXPECT_GT(hi.bottom - hi.top, 100) << "two letters fill the height";
   EXPECT_NEAR((hi.left + hi.right) / 2.0, 159.5, 3);
   EXPECT_NEAR((hi.top + hi.bottom) / 2.0, 99.5, 3);
   const extent year = draw("HAPPY NEW YEAR");
   EXPECT_GT(year.right - year.left, 180) << "the widest line, in the font's letters";
   EXPECT_GT(year.bottom - year.top, 150) << "three lines";
   EXPECT_TRUE(year.left > 0 && year.right < 319 && year.top > 0 && year.bottom < 199)
       << "and they fit";
   EXPECT_NEAR((year.left + year.right) / 2.0, 159.5, 3);
}

// ---- The installed launcher ---------------------------------------------------

// Runs argv in `cwd` with extra environment entries, its output in a file
// there.
started_command start(const std::vector<std::string> &argv, const std::string &cwd,
                      const std::vector<std::string> &environment) {
   return start_command(argv, cwd, cwd + "/.output", environment);
}

std::string find_window() {
   const std::string id = shell("xdotool search --onlyvisible --name '^flame-demo$' 2>/dev/null");
   return id.substr(0, id.find('\n'));
}

// As wait_for_command, looking for the demo's window all the while it runs.
exit_result wait_for_end_looking_for_window(pid_t pid, double seconds, bool *seen) {
   *seen = false;
   return wait_for_command(pid, seconds, [&] { *seen = *seen || !find_window().empty(); });
}

// The demo's window, while the process `pid` (the launcher) lives.
std::string wait_for_window(pid_t pid, double seconds = 15) {
   for (const double deadline = now() + seconds; now() < deadline; sleep_s(0.01)) {
      const std::string id = find_window();
      if (!id.empty())
         return id;
      if (kill(pid, 0) != 0 || waitpid(pid, nullptr, WNOHANG) == pid)
         return "";
   }
   return "";
}

// The demo a command started (./run or the launcher): in the process
// group start() gave the command, the process running the demo's executable
// (the installed launcher has the demo's name too, but runs a shell).
pid_t demo_of(pid_t command) {
   std::istringstream pids(shell("pgrep -g " + std::to_string(command) + " -x flame-demo"));
   for (pid_t pid; pids >> pid;) {
      char exe[4096];
      const std::string link = "/proc/" + std::to_string(pid) + "/exe";
      const ssize_t n = readlink(link.c_str(), exe, sizeof exe);
      const std::string name = "/flame-demo";
      if (n >= static_cast<ssize_t>(name.size()) &&
          std::string(exe, n).compare(n - name.size(), name.size(), name) == 0)
         return pid;
   }
   return -1;
}

// A screen's pixels as heat classes: hot (white-yellow) or not cold at all.
struct look {
   int w = 0, h = 0;
   std::vector<unsigned char> rgb;
   bool hot(int x, int y) const {
      const unsigned char *p = &rgb[3 * (size_t(y) * w + x)];
      return p[0] == 255 && p[1] >= 200;
   }
   bool cold(int x, int y) const { return rgb[3 * (size_t(y) * w + x)] < 40; }
   // Shares of hot and of not-cold pixels in a box given in fractions of the window.
   double share(double x0, double y0, double x1, double y1, bool want_hot) const {
      int n = 0, count = 0;
      for (int y = int(y0 * h); y < int(y1 * h); y++)
         for (int x = int(x0 * w); x < int(x1 * w); x++, n++)
            count += want_hot ? hot(x, y) : !cold(x, y);
      return n ? double(count) / n : 0;
   }
};

// The first picture the window shows, the demo started holding it.
look first_look(pid_t demo, const std::string &window) {
   look l;
   l.rgb = first_present_seen(demo, window, &l.w, &l.h);
   return l;
}

// Where each picture should be hot and where cold, in fractions of the window.
struct box {
   double x0, y0, x1, y1;
};

struct heat_case {
   const char *name;
   const char *file;  // an image with a block in a corner, or null for words
   const char *words; // the words otherwise
   box hot;
   double hot_share; // at least this share of `hot` is hot
   box cold[2];      // nothing at all in these is even warm
};

const heat_case heat_cases[] = {
    // The block covers a fifth of each side in its corner.
    {"PngTopLeft",
     "logo.png",
     nullptr,
     {0.02, 0.02, 0.18, 0.18},
     0.9,
     {{0.6, 0.6, 1, 1}, {0.6, 0, 1, 0.4}}},
    {"JpegBottomRight",
     "photo.jpg",
     nullptr,
     {0.82, 0.82, 0.98, 0.98},
     0.9,
     {{0, 0, 0.4, 0.4}, {0, 0.6, 0.4, 1}}},
    // Words: heat across the middle, cold in strips down both sides.
    {"Words", nullptr, "HELLO", {0.1, 0.4, 0.9, 0.6}, 0.3, {{0, 0, 0.04, 1}, {0.96, 0, 1, 1}}},
};

struct judged {
   bool passed;
   std::string why;
};

judged judge(const look &l, const heat_case &c) {
   const double hot = l.share(c.hot.x0, c.hot.y0, c.hot.x1, c.hot.y1, true);
   double warm = 0;
   for (const box &b : c.cold)
      warm = std::max(warm, l.share(b.x0, b.y0, b.x1, b.y1, false));
   std::ostringstream why;
   why << "hot share " << hot << " (at least " << c.hot_share << "), warm share where cold " << warm
       << " in a " << l.w << "x" << l.h << " window";
   return {hot >= c.hot_share && warm == 0, why.str()};
}

class Installed : public testing::Test {
 protected:
   void SetUp() override {
      int status;
      const std::string out =
          shell("'" CMAKE_COMMAND "' --install '" FLAME_PICTURES_DIR "' --prefix " +
                    in_quotes(prefix.path) + " 2>&1",
                &status);
      ASSERT_EQ(status, 0) << out;
      launcher = prefix.path + "/bin/flame-demo";
   }
   // The launcher with `args`, run from the user's folder with a TMPDIR of
   // its own and `environment` added; `before` runs the launcher (setpriv, say).
   started_command launch(const std::vector<std::string> &args,
                          const std::vector<std::string> &before = {},
                          std::vector<std::string> environment = {}) {
      std::vector<std::string> argv = before;
      argv.push_back(launcher);
      argv.insert(argv.end(), args.begin(), args.end());
      environment.push_back("TMPDIR=" + temporary.path);
      return start(argv, user.path, environment);
   }
   std::string left_in_temporary() { return shell("ls -A " + in_quotes(temporary.path)); }
   // What the user's folder holds besides the inputs the test put there.
   std::string left_in_user(const std::string &input) {
      return shell("cd " + in_quotes(user.path) + " && ls -A | grep -v -x -e .output -e " +
                   in_quotes(input));
   }

   scratch_dir prefix, user, temporary;
   std::string launcher;
};

void PrintTo(const heat_case &c, std::ostream *os) { *os << c.name; }

class Burning : public Installed, public testing::WithParamInterface<heat_case> {};

TEST_P(Burning, FirstPresentShowsThePictureWhereItIsHot) {
   const heat_case &c = GetParam();
   std::vector<std::string> args{"--text", c.words ? c.words : ""};
   if (c.file) {
      make_image(user.file(c.file), block_drawing(c.hot.x0 > 0.5, c.hot.y0 > 0.5));
      args = {c.file};
   }
   started_command s = launch(args, {}, holding_first_present());
   const std::string window = wait_for_window(s.pid);
   ASSERT_FALSE(window.empty()) << s.output();
   const pid_t demo = demo_of(s.pid);
   ASSERT_GT(demo, 0);
   EXPECT_NE(left_in_temporary(), "") << "the picture is in a folder of its own";
   const judged verdict = judge(first_look(demo, window), c);
   EXPECT_TRUE(verdict.passed) << verdict.why;
   EXPECT_EQ(kill(demo, 0), 0) << "still burning";
   kill(s.pid, SIGTERM);
   EXPECT_EQ(wait_for_command(s.pid, 10).signal, SIGTERM);
   EXPECT_EQ(left_in_temporary(), "");
   EXPECT_EQ(left_in_user(c.file ? c.file : ""), "");
}

INSTANTIATE_TEST_SUITE_P(OwnPictures, Burning, testing::ValuesIn(heat_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Bad input --------------------------------------------------------------

// The position of the first JPEG marker `m`.
size_t jpeg_marker(const std::string &jpeg, unsigned char m) {
   for (size_t i = 2; i + 1 < jpeg.size(); i++)
      if (jpeg[i] == char(0xFF) && jpeg[i + 1] == char(m))
         return i;
   return std::string::npos;
}

struct bad_case {
   const char *name;
   std::vector<std::string> args;
   std::function<void(const std::string &dir)> make; // the input, in the user's folder
   const char *line;                                 // all that is said
};

const std::string small_png = "-size 64x40 xc:black -fill white -draw 'rectangle 0,0 9,9'";

// An image made by convert's `drawing`, cut to its first half.
void cut_to_half(const std::string &path, const std::string &drawing) {
   make_image(path, drawing);
   const std::string whole = read_whole(path);
   write_whole(path, whole.substr(0, whole.size() / 2));
}

const bad_case bad_cases[] = {
    {"Missing",
     {"logo.png"},
     nullptr,
     "flame-demo: cannot read \"logo.png\": No such file or directory"},
    {"Folder",
     {"logo"},
     [](const std::string &d) { shell("mkdir " + in_quotes(d + "/logo")); },
     "flame-demo: cannot read \"logo\": it is a folder"},
    {"Unreadable",
     {"logo.png"},
     [](const std::string &d) {
        make_image(d + "/logo.png", small_png);
        chmod((d + "/logo.png").c_str(), 0);
     },
     "flame-demo: cannot read \"logo.png\": Permission denied"},
    {"Empty",
     {"logo.png"},
     [](const std::string &d) { write_whole(d + "/logo.png", ""); },
     "flame-demo: cannot read \"logo.png\": the file is empty"},
    {"TextNamedPng",
     {"logo.png"},
     [](const std::string &d) { write_whole(d + "/logo.png", "not a picture at all\n"); },
     "flame-demo: cannot read \"logo.png\": not an image of a kind it can read"},
    {"NonsenseNamedBmp",
     {"logo.bmp"},
     [](const std::string &d) { write_whole(d + "/logo.bmp", "nonsense\n"); },
     "flame-demo: cannot read \"logo.bmp\": not an image of a kind it can read"},
    {"PngCutShort",
     {"logo.png"},
     [](const std::string &d) {
        make_image(d + "/logo.png", small_png);
        const std::string png = read_whole(d + "/logo.png");
        write_whole(d + "/logo.png", png.substr(0, png.size() * 2 / 3));
     },
     "flame-demo: cannot read \"logo.png\": the PNG file is cut short"},
    {"PngCorrupted",
     {"logo.png"},
     [](const std::string &d) {
        make_image(d + "/logo.png", small_png);
        std::string png = read_whole(d + "/logo.png");
        png[png.find("IDAT") + 6] ^= 0x5A;
        write_whole(d + "/logo.png", png);
     },
     "flame-demo: cannot read \"logo.png\": the PNG file is corrupted"},
    {"PngDataCorrupted",
     {"logo.png"},
     [](const std::string &d) {
        // Compressed data that is no zlib stream, under a right checksum.
        make_image(d + "/logo.png", small_png);
        std::string png = read_whole(d + "/logo.png");
        const size_t idat = png.find("IDAT");
        const uint32_t length = uint8_t(png[idat - 2]) << 8 | uint8_t(png[idat - 1]);
        for (size_t i = idat + 4; i < idat + 4 + length; i++)
           png[i] = char(0xFF);
        png.replace(idat + 4 + length, 4, big_endian_32(png_crc(png.substr(idat, 4 + length))));
        write_whole(d + "/logo.png", png);
     },
     "flame-demo: cannot read \"logo.png\": the PNG file is corrupted"},
    {"PngClaimsHugeSize",
     {"logo.png"},
     [](const std::string &d) {
        make_image(d + "/logo.png", small_png);
        claim_png_size(d + "/logo.png", 100000, 100000);
     },
     "flame-demo: cannot read \"logo.png\": its header claims 100000x100000 pixels, more than "
     "the 40 million it decodes"},
    {"PngClaimsMoreThanItHolds",
     {"logo.png"},
     [](const std::string &d) {
        make_image(d + "/logo.png", small_png);
        claim_png_size(d + "/logo.png", 64, 16385);
     },
     "flame-demo: cannot read \"logo.png\": the PNG file is corrupted"},
    {"JpegCutShort",
     {"photo.jpg"},
     [](const std::string &d) {
        make_image(d + "/photo.jpg", small_png);
        const std::string jpeg = read_whole(d + "/photo.jpg");
        write_whole(d + "/photo.jpg", jpeg.substr(0, jpeg.size() - 40));
     },
     "flame-demo: cannot read \"photo.jpg\": the JPEG file is cut short"},
    {"JpegTableCorrupted",
     {"photo.jpg"},
     [](const std::string &d) {
        // A Huffman table with more codes of one length than there can be.
        make_image(d + "/photo.jpg", small_png);
        std::string jpeg = read_whole(d + "/photo.jpg");
        jpeg[jpeg_marker(jpeg, 0xC4) + 6] = char(0xF0);
        write_whole(d + "/photo.jpg", jpeg);
     },
     "flame-demo: cannot read \"photo.jpg\": the JPEG file is corrupted"},
    {"JpegScanNamesAMissingTable",
     {"photo.jpg"},
     [](const std::string &d) {
        // The add-on reads through a null pointer for a Huffman table never given.
        make_image(d + "/photo.jpg", small_png);
        std::string jpeg = read_whole(d + "/photo.jpg");
        jpeg[jpeg_marker(jpeg, 0xDA) + 6] = char(0x33);
        write_whole(d + "/photo.jpg", jpeg);
     },
     "flame-demo: cannot read \"photo.jpg\": the JPEG file is corrupted"},
    {"JpegClaimsHugeSize",
     {"photo.jpg"},
     [](const std::string &d) {
        make_image(d + "/photo.jpg", small_png);
        std::string jpeg = read_whole(d + "/photo.jpg");
        const size_t frame = jpeg_marker(jpeg, 0xC0);
        jpeg.replace(frame + 5, 4, "\xC3\x50\xC3\x50"); // 50000 lines of 50000
        write_whole(d + "/photo.jpg", jpeg);
     },
     "flame-demo: cannot read \"photo.jpg\": its header claims 50000x50000 pixels, more than "
     "the 40 million it decodes"},
    // The PCX and LBM headers, and the first string of an XPM, are read by the
    // tool itself before any decoder: the same limit holds there.
    {"PcxClaimsHugeSize",
     {"art.pcx"},
     [](const std::string &d) {
        // 8-bit, one plane, rows 0-7999 of columns 0-7999, a few run-length bytes.
        std::string pcx(128, '\0');
        pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8;
        pcx[8] = pcx[10] = char(7999 & 0xFF), pcx[9] = pcx[11] = char(7999 >> 8);
        pcx[65] = 1;
        pcx[66] = char(8000 & 0xFF), pcx[67] = char(8000 >> 8);
        write_whole(d + "/art.pcx", pcx + std::string(64, char(0xC1)) + std::string(64, '\0'));
     },
     "flame-demo: cannot read \"art.pcx\": its header claims 8000x8000 pixels, more than the 40 "
     "million it decodes"},
    {"XpmClaimsHugeSize",
     {"art.xpm"},
     [](const std::string &d) {
        write_whole(d + "/art.xpm", "/* XPM */\nstatic char *art[] = {\n\"10000 10000 1 1\",\n"
                                    "\"a c #FFFFFF\",\n\"aaaa\"\n};\n");
     },
     "flame-demo: cannot read \"art.xpm\": its header claims 10000x10000 pixels, more than the "
     "40 million it decodes"},
    {"BmpClaimsHugeSize",
     {"art.bmp"},
     [](const std::string &d) {
        make_image(d + "/art.bmp", small_png + " -type TrueColor", "BMP3:");
        std::string bmp = read_whole(d + "/art.bmp");
        bmp.replace(18, 8, "\xA0\x86\x01\x00\xA0\x86\x01\x00"); // 100000 wide and high
        write_whole(d + "/art.bmp", bmp);
     },
     "flame-demo: cannot read \"art.bmp\": the BMP file is corrupted"},
    {"LbmChunkLongerThanTheFile",
     {"art.lbm"},
     [](const std::string &d) {
        // The library's reader would read the end of the file for minutes.
        write_lbm_block(d + "/art.lbm", false, false);
        std::string lbm = read_whole(d + "/art.lbm");
        const size_t body = lbm.find("BODY");
        lbm.replace(body + 4, 4, big_endian_32(0x7FFFFFF0));
        write_whole(d + "/art.lbm", lbm);
     },
     "flame-demo: cannot read \"art.lbm\": the LBM file is cut short"},
    {"LbmColourMapOfMoreThan256",
     {"art.lbm"},
     [](const std::string &d) {
        // The library's reader would write the colours past the end of its palette.
        write_lbm_block(d + "/art.lbm", false, false);
        std::string lbm = read_whole(d + "/art.lbm");
        const size_t cmap = lbm.find("CMAP");
        lbm.insert(cmap + 8, std::string(3 * 256, '\xFF'));
        lbm.replace(cmap + 4, 4, big_endian_32(3 * 512));
        lbm.replace(4, 4, big_endian_32(uint32_t(lbm.size() - 8)));
        write_whole(d + "/art.lbm", lbm);
     },
     "flame-demo: cannot read \"art.lbm\": the LBM file is corrupted"},
    {"GifCutShort",
     {"logo.gif"},
     [](const std::string &d) { cut_to_half(d + "/logo.gif", small_png); },
     "flame-demo: cannot read \"logo.gif\": the GIF file is corrupted"},
    {"WebpCutShort",
     {"logo.webp"},
     [](const std::string &d) { cut_to_half(d + "/logo.webp", small_png); },
     "flame-demo: cannot read \"logo.webp\": the WebP file is cut short"},
    {"XbmCutShort",
     {"logo.xbm"},
     [](const std::string &d) { cut_to_half(d + "/logo.xbm", small_png); },
     "flame-demo: cannot read \"logo.xbm\": the XBM file is cut short"},
    {"TiffCutShort",
     {"logo.tif"},
     [](const std::string &d) { cut_to_half(d + "/logo.tif", small_png + " -compress LZW"); },
     "flame-demo: cannot read \"logo.tif\": the TIFF file is corrupted"},
    {"SvgNotWellFormed",
     {"logo.svg"},
     [](const std::string &d) {
        write_whole(d + "/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10'");
     },
     "flame-demo: cannot read \"logo.svg\": the SVG file is corrupted"},
    {"SvgEntitiesWithoutEnd",
     {"logo.svg"},
     [](const std::string &d) {
        // Each entity ten of the one before, nine deep; and one that names itself.
        std::string entities = "<!ENTITY e0 'burning'>";
        for (int i = 1; i < 10; i++) {
           entities += "<!ENTITY e" + std::to_string(i) + " '";
           for (int k = 0; k < 10; k++)
              entities += "&e" + std::to_string(i - 1) + ";";
           entities += "'>";
        }
        write_whole(d + "/logo.svg", "<?xml version='1.0'?><!DOCTYPE svg [" + entities +
                                         "]><svg xmlns='http://www.w3.org/2000/svg' width='10' "
                                         "height='10'><text>&e9;</text></svg>");
     },
     "flame-demo: cannot read \"logo.svg\": the SVG file is corrupted"},
    // The loader's HEIF reader warns on standard error before it fails.
    {"LoaderWarns",
     {"logo.avif"},
     [](const std::string &d) {
        write_whole(d + "/logo.avif", std::string("\0\0\0\x18"
                                                  "ftypavif\0\0\0\0mif1avif\0\0\0\x10mdat",
                                                  32) +
                                          "01234567");
     },
     "flame-demo: cannot read \"logo.avif\": the HEIF file is corrupted"},
    {"NoWords", {"--text", ""}, nullptr, "flame-demo: no words were given"},
    {"OnlySpaces", {"--text", "    "}, nullptr, "flame-demo: no words were given"},
    {"WordsDoNotFit",
     {"--text", ""},
     nullptr,
     "flame-demo: the words do not fit in the picture, even in the smallest letters"},
};

void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

class Refusing : public Installed, public testing::WithParamInterface<bad_case> {};

TEST_P(Refusing, SaysWhyInOneLineAndLeavesNothing) {
   const bad_case &c = GetParam();
   std::vector<std::string> args = c.args;
   if (std::string(c.name) == "WordsDoNotFit") {
      args[1].clear();
      for (int i = 0; i < 300; i++)
         args[1] += "BURNING ";
   }
   if (c.make)
      c.make(user.path);
   std::vector<std::string> as_user;
   if (std::string(c.name) == "Unreadable" && geteuid() == 0) {
      // Root reads anything: run as an ordinary user, who cannot.
      for (const std::string &d : {prefix.path, user.path})
         chmod(d.c_str(), 0755);
      chmod(temporary.path.c_str(), 0777);
      as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
   }
   started_command s = launch(args, as_user);
   bool window_seen;
   const exit_result r = wait_for_end_looking_for_window(s.pid, 20, &window_seen);
   EXPECT_TRUE(r.exited) << "ended by itself, without a demo to wait for";
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(s.output(), std::string(c.line) + "\n");
   EXPECT_FALSE(window_seen) << "a window opened while it ran";
   EXPECT_EQ(left_in_temporary(), "");
}

INSTANTIATE_TEST_SUITE_P(BadInput, Refusing, testing::ValuesIn(bad_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- However the demo ends, its folder goes -------------------------------

struct ending_case {
   const char *name;
   // Ends the demo `demo` started by `launcher`, showing `window`.
   std::function<void(pid_t launcher, pid_t demo, const std::string &window)> end;
   bool exited;
   int status_or_signal;
};

void press_escape(pid_t, pid_t, const std::string &window) {
   shell("xdotool mousemove --window " + window + " 10 10 sleep 0.1 keydown Escape");
}

const ending_case endings[] = {
    {"Escape", press_escape, true, 0},
    {"CloseButton", [](pid_t, pid_t, const std::string &w) { send_close_request(w); }, true, 0},
    {"Sigterm", [](pid_t l, pid_t, const std::string &) { kill(l, SIGTERM); }, false, SIGTERM},
    // A terminal's Ctrl+C goes to the whole process group.
    {"CtrlC", [](pid_t l, pid_t, const std::string &) { kill(-l, SIGINT); }, false, SIGINT},
    {"DemoKilled", [](pid_t, pid_t d, const std::string &) { kill(d, SIGKILL); }, false, SIGKILL},
};

void PrintTo(const ending_case &c, std::ostream *os) { *os << c.name; }

class Ending : public Installed, public testing::WithParamInterface<ending_case> {};

TEST_P(Ending, RemovesTheFolderAndPassesTheStatusOn) {
   const ending_case &c = GetParam();
   started_command s = launch({"--text", "BYE"});
   const std::string window = wait_for_window(s.pid);
   ASSERT_FALSE(window.empty()) << s.output();
   const pid_t demo = demo_of(s.pid);
   ASSERT_GT(demo, 0);
   EXPECT_NE(left_in_temporary(), "");
   c.end(s.pid, demo, window);
   const exit_result r = wait_for_command(s.pid, 10);
   shell("xdotool keyup Escape");
   EXPECT_EQ(r.exited, c.exited);
   EXPECT_EQ(c.exited ? r.status : r.signal, c.status_or_signal);
   EXPECT_NE(kill(demo, 0), 0) << "the demo is gone";
   EXPECT_EQ(left_in_temporary(), "");
   EXPECT_EQ(left_in_user(""), "");
}

INSTANTIATE_TEST_SUITE_P(Launcher, Ending, testing::ValuesIn(endings),
                         [](const auto &info) { return std::string(info.param.name); });

// A demo that cannot start (a display that does not answer) fails with its
// own line, and the folder goes.
TEST_F(Installed, StartUpFailureRemovesTheFolder) {
   std::vector<std::string> argv{"/usr/bin/env", "DISPLAY=:65000", launcher, "--text", "HI"};
   started_command s = start(argv, user.path, {"TMPDIR=" + temporary.path});
   const exit_result r = wait_for_command(s.pid, 20);
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(s.output().rfind("Fatal error: unable to activate the Allegro system", 0), 0u)
       << s.output();
   EXPECT_EQ(left_in_temporary(), "");
}

TEST_F(Installed, HelpSaysHowToUseIt) {
   started_command s = launch({"--help"});
   bool window_seen;
   const exit_result r = wait_for_end_looking_for_window(s.pid, 10, &window_seen);
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 0);
   const std::string out = s.output();
   EXPECT_EQ(out.rfind("usage: flame-demo ", 0), 0u) << out;
   EXPECT_NE(out.find("flame-demo IMAGE"), std::string::npos);
   EXPECT_NE(out.find("flame-demo --text WORDS"), std::string::npos);
   EXPECT_FALSE(window_seen) << "a window opened while it ran";
}

// ---- ./run ---------------------------------------------------------

TEST(Run, BurnsTheImageItIsGiven) {
   scratch_dir user, temporary;
   make_image(user.file("logo.png"), block_drawing(true, false));
   std::vector<std::string> environment = holding_first_present();
   environment.push_back("FLAME_BUILD_DIR=" FLAME_PICTURES_DIR);
   environment.push_back("TMPDIR=" + temporary.path);
   started_command s = start({FLAME_SOURCE_DIR "/run", "logo.png"}, user.path, environment);
   const std::string window = wait_for_window(s.pid);
   ASSERT_FALSE(window.empty()) << s.output();
   const pid_t demo = demo_of(s.pid);
   ASSERT_GT(demo, 0);
   const look l = first_look(demo, window);
   EXPECT_GT(l.share(0.82, 0.02, 0.98, 0.18, true), 0.9);
   EXPECT_EQ(l.share(0, 0, 0.4, 0.3, false), 0.0);
   kill(s.pid, SIGTERM);
   EXPECT_EQ(wait_for_command(s.pid, 10).signal, SIGTERM);
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "");
}

} // namespace
