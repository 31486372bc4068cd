// Burning the user's own image or words from the outside: the picture tool's
// words, the installed launcher and ./run, with images made here by
// ImageMagick. (The conversion itself: test_image_kinds, test_image_fit and
// test_image_child.)
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/image_fixtures.h"
#include "support/xvfb.h"

#include <algorithm>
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

USE_PRIVATE_XVFB();

namespace {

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
   // The room: below a margin of 16 square pixels (13.3 rows), above the floor.
   const double room_top = 16 / 1.2, room_middle = (room_top + rows_above_floor) / 2;
   const extent hi = draw("HI");
   EXPECT_GT(hi.bottom - hi.top, 75) << "two letters fill the room's height";
   EXPECT_NEAR((hi.left + hi.right) / 2.0, 159.5, 3);
   EXPECT_NEAR((hi.top + hi.bottom) / 2.0, room_middle, 3);
   const extent year = draw("HAPPY NEW YEAR");
   EXPECT_GT(year.right - year.left, 250) << "one line as wide as the room";
   EXPECT_LT(year.bottom - year.top, 25) << "one line, kept whole";
   EXPECT_NEAR((year.top + year.bottom) / 2.0, room_middle, 3);
   const extent fox = draw("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG");
   EXPECT_GT(fox.bottom - fox.top, 50) << "too small on one line: several lines";
   for (const extent &e : {hi, year, fox}) {
      EXPECT_TRUE(e.left > 0 && e.right < 319 && e.top > 0 && e.bottom < rows_above_floor)
          << "they fit above the floor";
      EXPECT_NEAR((e.left + e.right) / 2.0, 159.5, 3);
   }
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
   // The launcher's children named flame-demo: the demo, and the launcher's
   // own guardian, which runs the launcher's program.
   auto program_of = [](pid_t pid) {
      char exe[4096];
      const ssize_t n =
          readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe);
      return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
   };
   const std::string launcher_program = program_of(command);
   std::istringstream pids(shell("pgrep -P " + std::to_string(command) + " -x flame-demo"));
   for (pid_t pid; pids >> pid;) {
      const std::string exe = program_of(pid), name = "/flame-demo";
      if (exe != launcher_program && exe.size() >= name.size() &&
          exe.compare(exe.size() - name.size(), name.size(), name) == 0)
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

// Each picture has the stock title's floor in its last rows, from 0.93 of the
// window down, where the cold boxes stop.
struct heat_case {
   const char *name;
   const char *file;  // an image with a block in a corner, or null for words
   const char *words; // the words otherwise
   box hot;
   double hot_share;       // at least this share of `hot` is hot
   box cold[2];            // nothing at all in these is even warm
   bool full_path = false; // given by its full path, as a file manager's "Open with" does
};

// A box of a 4:3 image, in fractions of its sides, in fractions of the window:
// the image fills the rows above the floor, centred.
box in_window(double fx0, double fy0, double fx1, double fy1) {
   const screen_point from = on_screen(640, 480, fx0, fy0), to = on_screen(640, 480, fx1, fy1);
   return {from.x / 320.0, from.y / 200.0, to.x / 320.0, to.y / 200.0};
}

const heat_case heat_cases[] = {
    // The block covers a fifth of each side in its corner.
    {"PngTopLeft",
     "logo.png",
     nullptr,
     in_window(0.02, 0.02, 0.18, 0.18),
     0.9,
     {{0.6, 0.6, 1, 0.9}, {0.6, 0, 1, 0.4}}},
    {"JpegBottomRight",
     "photo.jpg",
     nullptr,
     in_window(0.82, 0.82, 0.98, 0.98),
     0.9,
     {{0, 0, 0.4, 0.4}, {0, 0.6, 0.4, 0.9}}},
    {"PngByFullPathWithASpace",
     "my logo.png",
     nullptr,
     in_window(0.02, 0.02, 0.18, 0.18),
     0.9,
     {{0.6, 0.6, 1, 0.9}, {0.6, 0, 1, 0.4}},
     true},
    // Words: heat across the room above the floor, cold in strips down both
    // sides and from the floor's top down to the stock title's floor, which
    // they burn over.
    {"Words",
     nullptr,
     "HELLO",
     {0.1, 0.2, 0.9, 0.4},
     0.3,
     {{0, 0, 0.04, 0.9}, {0, rows_above_floor / 200.0, 1, 0.9}}},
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
      // The block in the corner of the image the hot box is in (right of the
      // window's middle, below the middle of the rows above the floor).
      make_image(user.file(c.file),
                 block_drawing(c.hot.x0 > 0.5, c.hot.y0 > rows_above_floor / 2 / 200.0));
      args = {c.full_path ? user.file(c.file) : c.file};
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
        // 65000 lines of 65000: more than the budget even at an eighth of the size.
        jpeg.replace(frame + 5, 4, "\xFD\xE8\xFD\xE8");
        write_whole(d + "/photo.jpg", jpeg);
     },
     "flame-demo: cannot read \"photo.jpg\": its header claims 65000x65000 pixels, more than "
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
   EXPECT_EQ(s.output(), "Fatal error: cannot open the X display \":65000\": no server answers "
                         "there, or it refused this program\n");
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
   const box block = in_window(0.82, 0.02, 0.98, 0.18);
   EXPECT_GT(l.share(block.x0, block.y0, block.x1, block.y1, true), 0.9);
   EXPECT_EQ(l.share(0, 0, 0.4, 0.3, false), 0.0);
   kill(s.pid, SIGTERM);
   EXPECT_EQ(wait_for_command(s.pid, 10).signal, SIGTERM);
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "");
}

} // namespace
