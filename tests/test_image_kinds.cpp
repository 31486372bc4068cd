// The picture tool's conversion by kind and feature: every kind it reads, and
// the features of each that real files use (text chunks in any character set,
// colour profiles, 16 bits, interlacing, progressive and CMYK JPEG, camera
// orientation, animations, JPEG inside TIFF, SVG text and embedded images),
// each made here by ImageMagick or byte by byte, and each burning its subject.
#include "support/demo_run.h"
#include "support/image_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// ---- Every kind read ---------------------------------------------------------

// A black image with a white block in a corner becomes a picture hot in that
// corner, cold in the other three and in the middle.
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

// The block image as PNG, then `command` with IN and OUT replaced.
auto by_tool(const std::string &command) {
   return [=](const std::string &path, bool right, bool bottom) {
      make_image(path + ".png", block_drawing(right, bottom), "PNG24:");
      std::string c = command;
      c.replace(c.find("IN"), 2, in_quotes(path + ".png"));
      c.replace(c.find("OUT"), 3, in_quotes(path));
      int status;
      const std::string said = shell(c + " 2>&1", &status);
      ASSERT_EQ(status, 0) << said;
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
    {"Heic", "photo.heic", true, false, by_tool("heif-enc -q 90 -o OUT IN >/dev/null")},
    {"JpegXl", "photo.jxl", false, true, by_tool("cjxl --quiet IN OUT")},
};

void PrintTo(const kind_case &c, std::ostream *os) { *os << c.name; }

class Kind : public testing::TestWithParam<kind_case> {};

TEST_P(Kind, BurnsHotWhereTheImageIsBright) {
   const kind_case &c = GetParam();
   scratch_dir dir;
   c.make(dir.file(c.file), c.right, c.bottom);
   const bitmap_ptr heat = converted_heat(dir.file(c.file), dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   // The image is 4:3, as the screen: it fills the rows above the floor, its
   // block a fifth of each side in its corner.
   for (const bool right : {false, true})
      for (const bool bottom : {false, true}) {
         const auto [x, y] = on_screen(640, 480, right ? 0.9 : 0.1, bottom ? 0.9 : 0.1);
         const int value = heat->line[y][x];
         if (right == c.right && bottom == c.bottom)
            EXPECT_GE(value, 235) << "the block's corner, at " << x << "," << y;
         else
            EXPECT_LE(value, 20) << "another corner, at " << x << "," << y;
      }
   const auto [x, y] = on_screen(640, 480, 0.5, 0.5);
   EXPECT_LE(heat->line[y][x], 20) << "the middle";
}

INSTANTIATE_TEST_SUITE_P(Images, Kind, testing::ValuesIn(kind_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The features real files use -------------------------------------------

// A box of the picture and the mean heat it must have.
struct area {
   int x0, y0, x1, y1;
   double low, high;
};

// A box of an iw x ih image, in fractions of its sides, where it lands.
area image_area(double iw, double ih, double fx0, double fy0, double fx1, double fy1, double low,
                double high) {
   const screen_point from = on_screen(iw, ih, fx0, fy0), to = on_screen(iw, ih, fx1, fy1);
   return {from.x, from.y, to.x, to.y, low, high};
}

// The 640x480 block image's block, top left, within its fifth of each side.
const area block_hot = image_area(640, 480, 0.03, 0.03, 0.17, 0.17, 200, 255);
const area elsewhere_cold = image_area(640, 480, 0.375, 0.4, 0.975, 0.96, 0, 10);

struct feature_case {
   const char *name;
   const char *file;
   std::function<void(const std::string &path)> make;
   area where[3];
};

std::string block_png(const std::string &path) {
   make_image(path, block_drawing(false, false));
   return path;
}

// Text chunks: tEXt and zTXt are Latin-1, iTXt is UTF-8, in the Author and
// Copyright fields where names and the copyright sign go.
void with_latin1_text(const std::string &path) {
   insert_png_chunks(block_png(path),
                     png_chunk("tEXt", std::string("Author\0Jos\xE9 Mu\xF1oz", 17)) +
                         png_chunk("zTXt", std::string("Copyright\0\0", 11) +
                                               zlib_compressed("\xA9 2026 Jos\xE9")));
}
void with_utf8_text(const std::string &path) {
   insert_png_chunks(
       block_png(path),
       png_chunk("iTXt",
                 std::string("Author\0\0\0\0\0", 11) + "Jos\xC3\xA9 \xCE\xA3\xCE\xA9 \xC2\xA9") +
           png_chunk("iTXt", std::string("Title\0\1\0el\0\0", 12) +
                                 zlib_compressed("\xCE\xA6\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xB1")));
}

// An ICC colour profile: an RGB display profile's header with no tags.
void with_colour_profile(const std::string &path) {
   std::string profile(132, '\0');
   profile.replace(0, 4, big_endian_32(132));
   profile.replace(8, 4, big_endian_32(0x02100000));
   profile.replace(12, 12, "mntrRGB XYZ ");
   profile.replace(36, 4, "acsp");
   // The D50 white point in 16.16 fixed point.
   profile.replace(68, 12, big_endian_32(0xF6D6) + big_endian_32(0x10000) + big_endian_32(0xD32D));
   insert_png_chunks(block_png(path),
                     png_chunk("iCCP", std::string("display\0\0", 9) + zlib_compressed(profile)));
}

// EXIF's orientation 6: the camera was turned, the picture is seen turned a
// quarter clockwise. The stored block, top left, is seen top right.
void turned_by_camera(const std::string &path) {
   make_image(path, block_drawing(false, false) + " -quality 95");
   std::string jpeg = read_whole(path);
   const std::string tiff = std::string("MM\0\x2A\0\0\0\x08", 8) + big_endian_16(1) +
                            big_endian_16(0x0112) + big_endian_16(3) + big_endian_32(1) +
                            big_endian_16(6) + big_endian_16(0) + big_endian_32(0);
   const std::string exif = std::string("Exif\0\0", 6) + tiff;
   // After the JFIF segment.
   const size_t at = 4 + (uint8_t(jpeg[4]) << 8 | uint8_t(jpeg[5]));
   jpeg.insert(at, "\xFF\xE1" + big_endian_16(unsigned(exif.size() + 2)) + exif);
   write_whole(path, jpeg);
}

// The first frame has the block top left, the second bottom right.
auto animation(const std::string &format) {
   return [=](const std::string &path) {
      make_image(path,
                 "-delay 10 -loop 0 \\( " + block_drawing(false, false) + " \\) \\( " +
                     block_drawing(true, true) + " \\)",
                 format);
   };
}

// Text drawn white across the middle and a white PNG embedded as a data URI
// over the top-left block's place.
void svg_with_text_and_data_uri(const std::string &path) {
   scratch_dir dir;
   make_image(dir.file("white.png"), "-size 16x16 xc:white");
   const std::string png64 = shell("base64 -w0 " + in_quotes(dir.file("white.png")));
   write_whole(path,
               "<svg xmlns='http://www.w3.org/2000/svg' "
               "xmlns:xlink='http://www.w3.org/1999/xlink' width='640' height='480'>"
               "<rect width='640' height='480' fill='black'/>"
               "<image x='0' y='0' width='128' height='96' xlink:href='data:image/png;base64," +
                   png64 +
                   "'/><text x='320' y='290' font-family='sans-serif' font-weight='bold' "
                   "font-size='150' fill='white' text-anchor='middle'>FIRE</text></svg>");
}

const feature_case feature_cases[] = {
    {"PngTextInLatin1", "text.png", with_latin1_text, {block_hot, elsewhere_cold}},
    {"PngTextInUtf8", "text.png", with_utf8_text, {block_hot, elsewhere_cold}},
    {"PngColourProfile", "icc.png", with_colour_profile, {block_hot, elsewhere_cold}},
    {"Png16Bit",
     "deep.png",
     [](const std::string &p) {
        make_image(p, block_drawing(false, false) + " -depth 16", "PNG48:");
     },
     {block_hot, elsewhere_cold}},
    {"PngInterlaced",
     "interlaced.png",
     [](const std::string &p) { make_image(p, block_drawing(false, false) + " -interlace PNG"); },
     {block_hot, elsewhere_cold}},
    {"JpegProgressive",
     "progressive.jpg",
     [](const std::string &p) {
        make_image(p, block_drawing(false, false) + " -quality 90 -interlace JPEG");
     },
     {block_hot, elsewhere_cold}},
    {"JpegCmyk",
     "cmyk.jpg",
     [](const std::string &p) {
        make_image(p, block_drawing(false, false) + " -colorspace CMYK -quality 95");
     },
     {block_hot, elsewhere_cold}},
    // Seen upright: 480 wide and 640 high, the block in its top-right corner.
    {"JpegTurnedByCamera",
     "turned.jpg",
     turned_by_camera,
     {image_area(480, 640, 0.83, 0.03, 0.97, 0.17, 200, 255),
      image_area(480, 640, 0.03, 0.03, 0.72, 0.17, 0, 10),
      image_area(480, 640, 0.03, 0.3, 0.97, 0.97, 0, 10)}},
    {"GifAnimated", "moving.gif", animation(""), {block_hot, elsewhere_cold}},
    {"WebpAnimated", "moving.webp", animation("WEBP:"), {block_hot, elsewhere_cold}},
    {"TiffJpegCompressed",
     "photo.tif",
     [](const std::string &p) { make_image(p, block_drawing(false, false) + " -compress JPEG"); },
     {block_hot, elsewhere_cold}},
    // The text: a third of the band it crosses is ink.
    {"SvgTextAndDataUri",
     "logo.svg",
     svg_with_text_and_data_uri,
     {block_hot, image_area(640, 480, 0.19, 0.375, 0.81, 0.625, 60, 200),
      image_area(640, 480, 0.375, 0.75, 1, 1, 0, 10)}},
};

void PrintTo(const feature_case &c, std::ostream *os) { *os << c.name; }

class Feature : public testing::TestWithParam<feature_case> {};

TEST_P(Feature, IsReadAndItsSubjectBurns) {
   const feature_case &c = GetParam();
   scratch_dir dir;
   c.make(dir.file(c.file));
   const bitmap_ptr heat = converted_heat(dir.file(c.file), dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   for (const area &a : c.where) {
      if (a.x1 == 0)
         continue;
      const double mean = mean_heat(heat.get(), a.x0, a.y0, a.x1, a.y1);
      EXPECT_GE(mean, a.low) << "in " << a.x0 << "," << a.y0 << " to " << a.x1 << "," << a.y1;
      EXPECT_LE(mean, a.high) << "in " << a.x0 << "," << a.y0 << " to " << a.x1 << "," << a.y1;
   }
}

INSTANTIATE_TEST_SUITE_P(Images, Feature, testing::ValuesIn(feature_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
