// Every kind of bad picture, and each of the three pictures missing, is refused
// by the real flame-demo with exactly one line naming the file and the reason,
// and status 1.
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

// Runs the real demo in a scratch directory where one of its pictures has been replaced, then
// checks how the process ends and what it prints. Nearly all the replacements start from
// library_pcx, which has the library save a bitmap and reads the bytes back, so a header edit
// breaks one thing in an otherwise good picture. Bad pictures must end the run by themselves with
// an exact message; good ones must bring up the window, and the run then ends on Escape with
// status 0. Whatever is replaced must be in place before demo_run is constructed.
USE_PRIVATE_XVFB();

namespace {

using bytes = std::string;

bytes read_file(const std::string &path) {
   // Binary mode, here and in write_file, keeps the bytes exactly as they are: the tests cut and
   // patch them by offset.
   std::ifstream in(path, std::ios::binary);
   return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const bytes &content) {
   std::ofstream(path, std::ios::binary) << content;
}

// A good picture of the given size, written by the library: random heat in
// the top-left 320x200, `beyond` elsewhere.
bytes library_pcx(const scratch_dir &dir, int w, int h, int beyond = 0) {
   // The library has to be running before a bitmap is made.
   start_library_without_display();
   bitmap_ptr b = random_bitmap(7);
   bitmap_ptr sized = make_bitmap(w, h, beyond);
   // blit clips to both bitmaps. A larger size gets the 320x200 picture in its corner and keeps
   // `beyond` around it; a smaller one, such as 100x100, gets just the corner that fits.
   blit(b.get(), sized.get(), 0, 0, 0, 0, w, h);
   save_picture(dir.file("made.pcx"), sized.get());
   return read_file(dir.file("made.pcx"));
}

// Stores a 16-bit header field low byte first: 300 becomes 0x2C, 0x01. There is no bounds check,
// so `pcx` must already reach past `at` + 1, and values above 65535 lose their high bits.
void put16(bytes &pcx, int at, int value) {
   pcx[at] = static_cast<char>(value & 0xFF);
   pcx[at + 1] = static_cast<char>(value >> 8);
}

// One way to spoil a picture. `make` is called once the good file at `path` is gone, so a `make`
// that does nothing stands for a missing picture. `reason` is compared word for word with the end
// of the demo's message.
struct bad_picture {
   const char *name;
   std::function<void(const scratch_dir &, const std::string &path)> make;
   const char *reason;
   const char *file = "dapt.pcx"; // the picture it replaces
};

// Builds a `make` that patches a good 320x200 picture. The change is captured by value because the
// returned lambda sits in the table long after this call. Only the bytes it touches differ; the
// pixel data stays that of 320x200.
auto header_change(std::function<void(bytes &)> change) {
   return [change](const scratch_dir &dir, const std::string &path) {
      bytes pcx = library_pcx(dir, 320, 200);
      change(pcx);
      write_file(path, pcx);
   };
}

// Builds a `make` for a well-formed picture whose only fault is its size.
auto of_size(int w, int h) {
   return [w, h](const scratch_dir &dir, const std::string &path) {
      write_file(path, library_pcx(dir, w, h));
   };
}

// The offsets patched are 2 for encoding, 3 for bits, 4 and 6 for the minimum corner, 8 and 10 for
// the maximum corner, 65 for planes and 66 for the line length. A 320x200 picture ends at 319,199,
// so a minimum y of 300 or x of 400 turns the size negative. The size cases sit one past each
// limit, in one direction at a time too, so that neither check can hide behind the other.
const bad_picture bad_pictures[] = {
    {"empty", [](const scratch_dir &, const std::string &p) { write_file(p, ""); },
     "shorter than a PCX header"},
    {"not_a_pcx",
     [](const scratch_dir &, const std::string &p) { write_file(p, bytes(2000, 'x')); },
     "not a PCX picture"},
    {"truncated_header",
     [](const scratch_dir &d, const std::string &p) {
        // 60 bytes is less than the 128 of a PCX header.
        write_file(p, library_pcx(d, 320, 200).substr(0, 60));
     },
     "shorter than a PCX header"},
    {"truncated_data",
     [](const scratch_dir &d, const std::string &p) {
        // The 128-byte header and 1000 bytes of data. A run covers at most 63 pixels in two bytes,
        // so a row of 320 needs at least 12 bytes and 200 rows 2400: the data is cut short
        // whatever the pixels are.
        write_file(p, library_pcx(d, 320, 200).substr(0, 1128));
     },
     "its pixel data is cut short"},
    {"huge",
     header_change([](bytes &h) { put16(h, 8, 65535), put16(h, 10, 65535), put16(h, 66, 65535); }),
     "larger than 4096x4096"},
    {"ymin_above_ymax", header_change([](bytes &h) { put16(h, 6, 300); }),
     "its header gives a negative size"},
    {"xmin_above_xmax", header_change([](bytes &h) { put16(h, 4, 400); }),
     "its header gives a negative size"},
    {"one_bit", header_change([](bytes &h) { h[3] = 1; }), "not 8 bits per pixel in one plane"},
    {"three_planes", header_change([](bytes &h) { h[65] = 3; }),
     "not 8 bits per pixel in one plane"},
    {"short_lines", header_change([](bytes &h) { put16(h, 66, 100); }),
     "its line length does not match its width"},
    {"not_run_length", header_change([](bytes &h) { h[2] = 0; }),
     "not a run-length encoded PCX picture"},
    {"w4097", of_size(4097, 4096), "larger than 4096x4096"},
    {"h4097", of_size(4096, 4097), "larger than 4096x4096"},
    {"w4097_h200", of_size(4097, 200), "larger than 4096x4096"},
    {"w320_h4097", of_size(320, 4097), "larger than 4096x4096"},
    {"w319", of_size(319, 200), "smaller than 320x200"},
    {"h199", of_size(320, 199), "smaller than 320x200"},
    {"tiny", of_size(100, 100), "smaller than 320x200"},
    {"directory", [](const scratch_dir &, const std::string &p) { mkdir(p.c_str(), 0755); },
     "not a regular file"},
    {"missing", [](const scratch_dir &, const std::string &) {}, "No such file or directory"},
    {"missing_test", [](const scratch_dir &, const std::string &) {}, "No such file or directory",
     "test.pcx"},
    {"missing_rand1", [](const scratch_dir &, const std::string &) {}, "No such file or directory",
     "rand1.pcx"},
};

// gtest prints the parameter with this in failure messages; otherwise it would dump the struct's
// bytes.
void PrintTo(const bad_picture &b, std::ostream *os) { *os << b.name; }

class BadPicture : public testing::TestWithParam<bad_picture> {};

TEST_P(BadPicture, IsRefusedWithOneLineAndStatus1) {
   // dapt.pcx is the third of the four loads, so two pictures are already made
   // and released; test.pcx the first, rand1.pcx the second.
   scratch_dir dir;
   dir.add_built_pictures();
   const std::string path = dir.file(GetParam().file);
   // The good file must go first: mkdir fails on a path that exists, and the "missing" cases rely
   // on this removal alone.
   unlink(path.c_str());
   GetParam().make(dir, path);
   demo_run demo(dir.path);
   const exit_result r = demo.wait_exit(10);
   // Tells a refusal from a crash, which would end the process by a signal.
   EXPECT_TRUE(r.exited) << "signal " << r.signal;
   EXPECT_EQ(r.status, 1);
   const std::string out = demo.error_output();
   // The whole output is compared, so an extra line fails as well. For w319 it is: Fatal error:
   // cannot use "dapt.pcx": smaller than 320x200.
   EXPECT_EQ(out, std::string("Fatal error: cannot use \"") + GetParam().file +
                      "\": " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadPicture, testing::ValuesIn(bad_pictures),
                         [](const auto &info) { return std::string(info.param.name); });

// Pictures from 320x200 up to 4096x4096 are fine: only their top-left
// 320x200 is used. Made the first frame, that part is what shows.
struct good_picture {
   // The size of the whole picture, of which the demo uses the top-left 320x200.
   int w, h;
   const char *file;
};

void PrintTo(const good_picture &g, std::ostream *os) { *os << g.w << "x" << g.h << " " << g.file; }

class GoodPicture : public testing::TestWithParam<good_picture> {};

TEST_P(GoodPicture, IsAcceptedAndItsTopLeftIsUsed) {
   const good_picture &g = GetParam();
   scratch_dir dir;
   dir.add_built_pictures();
   // Everything outside the top-left part is 255, so a pixel taken from there would stand out
   // against the random heat.
   write_file(dir.file(g.file), library_pcx(dir, g.w, g.h, 255));
   demo_run demo(dir.path, nullptr, holding_first_present());
   const std::string window = demo.wait_for_window(60);
   ASSERT_FALSE(window.empty()) << demo.error_output();
   int w, h;
   const auto rgb = first_present_seen(demo.pid(), window, &w, &h);
   // Only test.pcx is the first frame, so only its pixels can be compared; the other two just have
   // to be accepted.
   if (std::string(g.file) == "test.pcx") {
      const auto picture = picture_pixels(rgb, w, h);
      // The seed must be the one library_pcx uses, or the expected heat is that of another
      // picture.
      const auto heat = pixels_of(random_bitmap(7).get());
      // 64000 heat values against 192000 colour bytes. The loop below indexes both, so a mismatch
      // has to stop the test here.
      ASSERT_EQ(picture.size(), heat.size() * 3);
      for (size_t i = 0; i < heat.size(); i++) {
         const fire_colour c = fire_on_screen(heat[i]);
         // Comparing the three channels as one array makes a failure show the whole colour.
         ASSERT_EQ((std::array<int, 3>{picture[3 * i], picture[3 * i + 1], picture[3 * i + 2]}),
                   (std::array<int, 3>{c.r, c.g, c.b}))
             << "at " << i % 320 << "," << i / 320;
      }
   }
   // Esc held until the demo ends: it is read once the frame loop runs.
   demo.key_down(window, "Escape");
   const exit_result r = demo.wait_exit(20);
   demo.key_up("Escape");
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(demo.error_output(), "");
}

// An odd size, the largest size, and each side at its maximum while the other is at its minimum.
INSTANTIATE_TEST_SUITE_P(Sizes, GoodPicture,
                         testing::Values(good_picture{401, 257, "rand1.pcx"},
                                         good_picture{4096, 4096, "test.pcx"},
                                         good_picture{4096, 200, "test.pcx"},
                                         good_picture{320, 4096, "test.pcx"},
                                         good_picture{4096, 4096, "dapt.pcx"}),
                         [](const auto &info) {
                            // Test names may hold only letters, digits and underscores, hence the
                            // cut before the dot. The file's part is needed because 4096x4096
                            // occurs twice: 4096x4096_test and 4096x4096_dapt.
                            return std::to_string(info.param.w) + "x" +
                                   std::to_string(info.param.h) + "_" +
                                   std::string(info.param.file).substr(0, 4);
                         });

} // namespace
