// What phones and the desktop's artwork bring that the loader alone does not
// read as meant: SVG whose <svg> comes after a long prolog, 48-megapixel HEIC
// photos (within the memory budget), WebP and JPEG XL turned by their camera.
// Every conversion runs with all the machine's cores allowed.
#include "support/demo_run.h"
#include "support/image_fixtures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace {

// The command's prefix that allows it every core, whatever the test runs on.
std::string all_cores() {
   return "taskset -c 0-" + std::to_string(sysconf(_SC_NPROCESSORS_CONF) - 1) + " ";
}

bitmap_ptr heat_with_all_cores(const std::string &image, const std::string &heat_path) {
   int status;
   const std::string said = convert_image(image, heat_path, &status, all_cores());
   if (status != 0 || !said.empty()) {
      ADD_FAILURE() << "converting " << image << ": status " << status << ", said: " << said;
      return nullptr;
   }
   return load_heat(heat_path);
}

// The mean heat of a box of a 4:3 image, in fractions of its sides, where it lands.
double mean_heat_of(const BITMAP *heat, double fx0, double fy0, double fx1, double fy1) {
   const screen_point from = on_screen(640, 480, fx0, fy0), to = on_screen(640, 480, fx1, fy1);
   return mean_heat(heat, from.x, from.y, to.x, to.y);
}

// The picture of a 4:3 black image with a white block a fifth of each side in
// its top-left corner burns there and nowhere else.
void expect_block_top_left(const BITMAP *heat) {
   EXPECT_GE(mean_heat_of(heat, 0.03, 0.03, 0.17, 0.17), 200) << "the block";
   EXPECT_LE(mean_heat_of(heat, 0.375, 0.4, 0.975, 0.96), 10) << "elsewhere";
}

// ---- SVG after a long prolog -------------------------------------------------

struct svg_case {
   const char *name;
   std::string prolog; // what comes before the first element
   const char *prefix; // the SVG namespace's prefix, with its colon, or ""
};

std::string svg_with_block(const svg_case &c) {
   const std::string p = c.prefix, ns = p.empty() ? "xmlns" : "xmlns:" + p.substr(0, p.size() - 1);
   return c.prolog + "<" + p + "svg " + ns +
          "='http://www.w3.org/2000/svg' width='640' height='480'>" + "<" + p +
          "rect width='640' height='480' fill='black'/>" + "<" + p +
          "rect width='128' height='96' fill='white'/></" + p + "svg>\n";
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
std::string licence_comment(int lines) {
   std::string s = "<!--\n";
   for (int i = 0; i < lines; i++)
      s += "  This file is free software: you can redistribute it and/or modify it > under the\n";
   return s + "-->\n";
}

const svg_case svg_cases[] = {
    {"AfterALicenceComment", declaration + licence_comment(30), ""},
    {"AfterADoctypeWithEntities",
     declaration +
         "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
         "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
         "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
         "  <!ENTITY ns_extend 'http://ns.adobe.com/Extensibility/1.0/'>\n"
         "  <!ENTITY arrow \"-->\"> <!-- a ] and a > in a comment -->\n"
         "  <?pi inside the subset ]> ?>\n" +
         std::string(300, ' ') + "\n]>\n",
     ""},
    {"AfterProcessingInstructions",
     declaration + "<?xml-stylesheet href=\"style.css\" type=\"text/css\"?>\n" +
         licence_comment(5) + "<?inkscape-version 1.2 ?>\n",
     ""},
    {"AfterAByteOrderMark", "\xEF\xBB\xBF" + declaration + licence_comment(6), ""},
    {"WithAPrefixedRoot", declaration + licence_comment(6), "svg:"},
};

void PrintTo(const svg_case &c, std::ostream *os) { *os << c.name; }

class LateSvg : public testing::TestWithParam<svg_case> {};

TEST_P(LateSvg, IsReadAsSvg) {
   const std::string svg = svg_with_block(GetParam());
   ASSERT_GT(svg.find("<svg"), 256u) << "its first element after the first 256 bytes";
   scratch_dir dir;
   write_whole(dir.file("logo.svg"), svg);
   const bitmap_ptr heat = heat_with_all_cores(dir.file("logo.svg"), dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   expect_block_top_left(heat.get());
}

INSTANTIATE_TEST_SUITE_P(Images, LateSvg, testing::ValuesIn(svg_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// An SVG inside a page of XHTML is a page, not an image.
TEST(LateSvg, InsideAnotherElementIsNoImage) {
   scratch_dir dir;
   const svg_case page{"", declaration + licence_comment(6) + "<html><body>", ""};
   write_whole(dir.file("page.svg"), svg_with_block(page) + "</body></html>\n");
   int status;
   const std::string said =
       convert_image(dir.file("page.svg"), dir.file("heat.pcx"), &status, all_cores());
   EXPECT_NE(status, 0);
   EXPECT_NE(said.find("not an image of a kind it can read"), std::string::npos) << said;
}

// ---- 48-megapixel HEIC --------------------------------------------------------

// The conversion run as a child of this test, with its peak memory: the
// largest resident size of the tool and of its decoding child.
struct measured_run {
   int status = -1;
   long peak_kib = 0;
   std::string said;
};
measured_run convert_measured(const std::string &image, const std::string &heat_path) {
   measured_run run;
   const std::string log = heat_path + ".said";
   const std::string command = all_cores() + "'" FLAME_PICTURES_TOOL "' --convert " +
                               in_quotes(image) + " " + in_quotes(heat_path) + " >" +
                               in_quotes(log) + " 2>&1";
   const pid_t pid = fork();
   if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
   }
   int status = 0;
   rusage usage{};
   if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
      return run;
   run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   run.peak_kib = usage.ru_maxrss;
   run.said = read_whole(log);
   return run;
}

// The block image at 8000x6000, as a phone's 48-megapixel camera takes it:
// 8 bits in 4:2:0 from a JPEG; 10 bits from a 16-bit PNG, libheif's most
// demanding decoding. Made once for the suite, quickly (x265's fastest preset).
// With a thumbnail that fills the screen, only the thumbnail is decoded.
struct heic_case {
   const char *name;
   const char *source;  // ImageMagick's output, which heif-enc reads
   const char *options; // heif-enc's
   long most_mib;       // the peak resident size allowed
};
// The budget the decoding child keeps, in all the machine's processes.
constexpr long budget_mib = 600;
const heic_case heic_cases[] = {
    {"EightBitFromJpeg", "JPG:photo.jpg", "", budget_mib},
    {"TenBitFromSixteenBitPng", "PNG48:photo.png", "", budget_mib},
    {"WithAThumbnailThatFills", "JPG:photo.jpg", "-t 640", 100},
};
void PrintTo(const heic_case &c, std::ostream *os) { *os << c.name; }

class PhoneHeic : public testing::TestWithParam<heic_case> {
 protected:
   static void SetUpTestSuite() { dir = new scratch_dir; }
   static void TearDownTestSuite() {
      delete dir;
      dir = nullptr;
   }
   static scratch_dir *dir;
};
scratch_dir *PhoneHeic::dir = nullptr;

TEST_P(PhoneHeic, FortyEightMegapixelsBurnWithinTheMemoryBudget) {
   const heic_case &c = GetParam();
   const std::string source = std::string(c.source), file = source.substr(source.find(':') + 1);
   const std::string heic = dir->file(std::string(c.name) + ".heic");
   int status;
   const std::string made = shell(
       "cd " + in_quotes(dir->path) + " && convert -size 8000x6000 " +
           "gradient:'rgb(40,40,90)-rgb(90,60,30)' -fill white -draw 'rectangle 0,0 1599,1199' " +
           "-define png:compression-level=1 -quality 90 " + source +
           " && heif-enc -q 50 -p preset=ultrafast " + c.options + " -o " + in_quotes(heic) + " " +
           file + " >/dev/null && rm " + file + " 2>&1",
       &status);
   ASSERT_EQ(status, 0) << made;
   const measured_run run = convert_measured(heic, dir->file("heat.pcx"));
   ASSERT_EQ(run.status, 0) << run.said;
   EXPECT_EQ(run.said, "");
   const bitmap_ptr heat = load_heat(dir->file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   EXPECT_GE(mean_heat_of(heat.get(), 0.03, 0.03, 0.17, 0.17), 200) << "the block";
   EXPECT_LE(mean_heat_of(heat.get(), 0.375, 0.4, 0.975, 0.96), 140) << "the dim gradient";
#if defined(__SANITIZE_ADDRESS__)
   GTEST_SKIP() << "peak " << run.peak_kib / 1024 << " MiB: the sanitizer's allocator keeps more";
#else
   EXPECT_LT(run.peak_kib, c.most_mib * 1024) << "peak " << run.peak_kib / 1024 << " MiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Images, PhoneHeic, testing::ValuesIn(heic_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Turned by the camera -----------------------------------------------------

// EXIF's TIFF structure holding one orientation, as cameras write it.
std::string exif_orientation(unsigned orientation) {
   return std::string("MM\0\x2A\0\0\0\x08", 8) + big_endian_16(1) + big_endian_16(0x0112) +
          big_endian_16(3) + big_endian_32(1) + big_endian_16(orientation) + big_endian_16(0) +
          big_endian_32(0);
}

// The stored 640x480 block image, its block top left, and how the camera
// says to turn it.
void jpeg_turned(const std::string &path, unsigned orientation) {
   make_image(path, block_drawing(false, false) + " -quality 95", "JPG:");
   std::string jpeg = read_whole(path);
   const std::string exif = std::string("Exif\0\0", 6) + exif_orientation(orientation);
   const size_t at = 4 + (uint8_t(jpeg[4]) << 8 | uint8_t(jpeg[5])); // after JFIF
   jpeg.insert(at, "\xFF\xE1" + big_endian_16(unsigned(exif.size() + 2)) + exif);
   write_whole(path, jpeg);
}
void webp_turned(const std::string &path, unsigned orientation, bool exif_header) {
   make_image(path + ".png", block_drawing(false, false));
   write_whole(path + ".exif",
               (exif_header ? std::string("Exif\0\0", 6) : "") + exif_orientation(orientation));
   int status;
   const std::string said =
       shell("cwebp -quiet -q 95 " + in_quotes(path + ".png") + " -o " + in_quotes(path + ".bare") +
                 " && webpmux -set exif " + in_quotes(path + ".exif") + " " +
                 in_quotes(path + ".bare") + " -o " + in_quotes(path) + " 2>&1",
             &status);
   ASSERT_EQ(status, 0) << said;
}
// cjxl keeps the JPEG's orientation, transcoding its data or its pixels.
void jxl_turned(const std::string &path, unsigned orientation, bool transcoded) {
   jpeg_turned(path + ".jpg", orientation);
   int status;
   const std::string said = shell("cjxl --quiet " + in_quotes(path + ".jpg") + " " +
                                      in_quotes(path) + (transcoded ? "" : " -j 0 -q 95") + " 2>&1",
                                  &status);
   ASSERT_EQ(status, 0) << said;
}

struct turned_case {
   const char *name;
   std::function<void(const std::string &path)> make;
   // The upright picture's drawing (480x640, the block where it is seen).
   const char *upright;
};

const char *const seen_top_right =
    "-size 480x640 xc:black -fill white -draw 'rectangle 384,0 479,127'";
const char *const seen_bottom_left =
    "-size 480x640 xc:black -fill white -draw 'rectangle 0,512 95,639'";

const turned_case turned_cases[] = {
    {"Jpeg", [](const std::string &p) { jpeg_turned(p, 6); }, seen_top_right},
    {"WebP", [](const std::string &p) { webp_turned(p, 6, false); }, seen_top_right},
    {"WebPTurnedBack", [](const std::string &p) { webp_turned(p, 8, false); }, seen_bottom_left},
    {"WebPWithExifHeader", [](const std::string &p) { webp_turned(p, 6, true); }, seen_top_right},
    {"JpegXlTranscoded", [](const std::string &p) { jxl_turned(p, 6, true); }, seen_top_right},
    {"JpegXl", [](const std::string &p) { jxl_turned(p, 8, false); }, seen_bottom_left},
};

void PrintTo(const turned_case &c, std::ostream *os) { *os << c.name; }

class TurnedByCamera : public testing::TestWithParam<turned_case> {};

TEST_P(TurnedByCamera, BurnsAsTheUprightPicture) {
   const turned_case &c = GetParam();
   scratch_dir dir;
   c.make(dir.file("turned"));
   make_image(dir.file("upright.png"), c.upright);
   const bitmap_ptr turned = heat_with_all_cores(dir.file("turned"), dir.file("turned.pcx"));
   const bitmap_ptr upright = heat_with_all_cores(dir.file("upright.png"), dir.file("upright.pcx"));
   ASSERT_NE(turned, nullptr);
   ASSERT_NE(upright, nullptr);
   double difference = 0, hot = 0;
   for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++) {
         difference += std::abs(turned->line[y][x] - upright->line[y][x]);
         hot += upright->line[y][x] > 128;
      }
   EXPECT_GT(hot, 1000) << "the upright picture's block burns";
   EXPECT_LT(difference / (320 * 200), 2.0) << "mean difference from the upright picture";
}

INSTANTIATE_TEST_SUITE_P(Images, TurnedByCamera, testing::ValuesIn(turned_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
