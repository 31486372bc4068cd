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
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

USE_PRIVATE_XVFB();

namespace {

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

double now() {
   using namespace std::chrono;
   return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string in_quotes(const std::string &s) { return "'" + s + "'"; }

std::string read_whole(const std::string &path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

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

// A 640x400 black image with a white block, a fifth of each side, in a corner.
std::string block_drawing(bool right, bool bottom) {
   const int x = right ? 512 : 0, y = bottom ? 320 : 0;
   return "-size 640x400 xc:black -fill white -draw 'rectangle " + std::to_string(x) + "," +
          std::to_string(y) + " " + std::to_string(x + 127) + "," + std::to_string(y + 79) + "'";
}

// ---- The picture tool's conversion ------------------------------------------

struct conversion_case {
   const char *name;
   const char *file;    // the input's name: its kind is told from its content
   const char *drawing; // convert's arguments
   const char *kind;    // convert's output format, when not the name's
   struct expect {
      int x, y, low, high; // heat at (x, y) within [low, high]
   } expect[4];
};

const conversion_case conversions[] = {
    // The 640x400 image halves exactly: the block lands at 0..63 x 0..39.
    {"PngFillsThePicture",
     "logo.png",
     "-size 640x400 xc:black -fill white -draw 'rectangle 0,0 127,79'",
     "",
     {{30, 20, 255, 255}, {63, 39, 255, 255}, {64, 40, 0, 0}, {300, 180, 0, 0}}},
    {"JpegFillsThePicture",
     "photo.jpg",
     "-size 640x400 xc:black -fill white -draw 'rectangle 512,320 639,399' -quality 95",
     "",
     {{290, 180, 245, 255}, {30, 20, 0, 10}, {160, 100, 0, 10}, {250, 150, 0, 10}}},
    // Proportions kept: a square is 200x200 in the middle, the sides cold.
    {"SquareIsCentred",
     "square.png",
     "-size 400x400 xc:white",
     "",
     {{60, 100, 255, 255}, {259, 100, 255, 255}, {59, 100, 0, 0}, {260, 100, 0, 0}}},
    {"TallIsCentred",
     "tall.png",
     "-size 100x400 xc:white",
     "",
     {{135, 0, 255, 255}, {184, 199, 255, 255}, {134, 100, 0, 0}, {185, 100, 0, 0}}},
    // A small logo enlarged ten times keeps a sharp edge.
    {"EnlargedEdgeStaysSharp",
     "small.png",
     "-size 32x20 xc:black -fill white -draw 'rectangle 0,0 15,19'",
     "",
     {{0, 100, 255, 255}, {159, 100, 255, 255}, {160, 100, 0, 0}, {319, 0, 0, 0}}},
    // Brightness is heat: mid grey is half heat, with no gamma applied.
    {"GreyIsHalfHeat",
     "grey.png",
     "-size 64x40 xc:'rgb(128,128,128)' -type TrueColor",
     "",
     {{10, 10, 127, 129}, {160, 100, 127, 129}, {310, 190, 127, 129}, {0, 0, 127, 129}}},
    // Transparent white is cold; the opaque disc in the middle is hot.
    {"TransparentIsCold",
     "alpha.png",
     "-size 320x200 xc:'rgba(255,255,255,0)' -fill white -draw 'circle 160,100 160,50'",
     "PNG32:",
     {{160, 100, 255, 255}, {5, 5, 0, 0}, {315, 195, 0, 0}, {50, 100, 0, 0}}},
    // The kind comes from the content: a PNG named .jpg is read as a PNG.
    {"KindFromContentNotName",
     "misnamed.jpg",
     "-size 640x400 xc:black -fill white -draw 'rectangle 0,0 127,79'",
     "PNG:",
     {{30, 20, 255, 255}, {300, 180, 0, 0}, {64, 40, 0, 0}, {0, 0, 255, 255}}},
    {"BmpIsRead",
     "art.bmp",
     "-size 640x400 xc:black -fill white -draw 'rectangle 0,0 127,79' -type TrueColor",
     "BMP3:",
     {{30, 20, 255, 255}, {300, 180, 0, 0}, {64, 40, 0, 0}, {0, 0, 255, 255}}},
    {"TgaIsRead",
     "art.tga",
     // ImageMagick marks its TGA rows bottom-up unless told the orientation.
     "-size 640x400 xc:black -fill white -draw 'rectangle 0,0 127,79' -compress RLE -orient "
     "TopLeft",
     "",
     {{30, 20, 255, 255}, {300, 180, 0, 0}, {64, 40, 0, 0}, {0, 0, 255, 255}}},
};

void PrintTo(const conversion_case &c, std::ostream *os) { *os << c.name; }

class Conversion : public testing::TestWithParam<conversion_case> {};

TEST_P(Conversion, GivesTheHeatOfTheImage) {
   const conversion_case &c = GetParam();
   scratch_dir dir;
   make_image(dir.file(c.file), c.drawing, c.kind);
   int status;
   const std::string out =
       shell("'" FLAME_PICTURES_TOOL "' --convert " + in_quotes(dir.file(c.file)) + " " +
                 in_quotes(dir.file("heat.pcx")) + " 2>&1",
             &status);
   ASSERT_EQ(status, 0) << out;
   EXPECT_EQ(out, "");
   start_library_without_display();
   PALETTE ignored;
   bitmap_ptr heat(load_bitmap(dir.file("heat.pcx").c_str(), ignored));
   ASSERT_NE(heat, nullptr);
   ASSERT_EQ(bitmap_color_depth(heat.get()), 8);
   ASSERT_EQ(heat->w, 320);
   ASSERT_EQ(heat->h, 200);
   for (const auto &e : c.expect) {
      const int value = heat->line[e.y][e.x];
      EXPECT_GE(value, e.low) << "at " << e.x << "," << e.y;
      EXPECT_LE(value, e.high) << "at " << e.x << "," << e.y;
   }
}

INSTANTIATE_TEST_SUITE_P(Images, Conversion, testing::ValuesIn(conversions),
                         [](const auto &info) { return std::string(info.param.name); });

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
   EXPECT_GT(year.right - year.left, 200);
   EXPECT_GT(year.bottom - year.top, 150) << "three lines";
   EXPECT_NEAR((year.left + year.right) / 2.0, 159.5, 3);
}

// ---- The installed launcher ---------------------------------------------------

// A process started here, its output in a file.
struct started {
   pid_t pid = -1;
   std::string output_path;
   std::string output() const { return read_whole(output_path); }
};

// Runs argv in `cwd` with extra environment entries, in a process group of its
// own so that a Ctrl+C can be sent the way a terminal sends it.
started start(const std::vector<std::string> &argv, const std::string &cwd,
              const std::vector<std::string> &environment) {
   started s;
   s.output_path = cwd + "/.output";
   s.pid = fork();
   if (s.pid == 0) {
      setpgid(0, 0);
      if (chdir(cwd.c_str()) != 0)
         _exit(126);
      const int out = open(s.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      for (const std::string &entry : environment)
         putenv(const_cast<char *>(entry.c_str()));
      std::vector<char *> args;
      for (const std::string &word : argv)
         args.push_back(const_cast<char *>(word.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
   }
   setpgid(s.pid, s.pid);
   return s;
}

exit_result wait_for_end(pid_t pid, double seconds) {
   exit_result r;
   const double deadline = now() + seconds;
   int status;
   while (waitpid(pid, &status, WNOHANG) != pid) {
      if (now() > deadline) {
         kill(-pid, SIGKILL);
         waitpid(pid, nullptr, 0);
         return r;
      }
      sleep_s(0.005);
   }
   if (WIFEXITED(status))
      r.exited = true, r.status = WEXITSTATUS(status);
   else if (WIFSIGNALED(status))
      r.signal = WTERMSIG(status);
   return r;
}

std::string find_window() {
   const std::string id = shell("xdotool search --onlyvisible --name '^flame-demo$' 2>/dev/null");
   return id.substr(0, id.find('\n'));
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
     {{0.6, 0.6, 1, 1}, {0.6, 0.6, 1, 1}}},
    {"JpegBottomRight",
     "photo.jpg",
     nullptr,
     {0.82, 0.82, 0.98, 0.98},
     0.9,
     {{0, 0, 0.4, 0.4}, {0, 0, 0.4, 0.4}}},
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
   started launch(const std::vector<std::string> &args, const std::vector<std::string> &before = {},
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
   started s = launch(args, {}, holding_first_present());
   const std::string window = wait_for_window(s.pid);
   ASSERT_FALSE(window.empty()) << s.output();
   const pid_t demo = demo_of(s.pid);
   ASSERT_GT(demo, 0);
   EXPECT_NE(left_in_temporary(), "") << "the picture is in a folder of its own";
   const judged verdict = judge(first_look(demo, window), c);
   EXPECT_TRUE(verdict.passed) << verdict.why;
   EXPECT_EQ(kill(demo, 0), 0) << "still burning";
   kill(s.pid, SIGTERM);
   EXPECT_EQ(wait_for_end(s.pid, 10).signal, SIGTERM);
   EXPECT_EQ(left_in_temporary(), "");
   EXPECT_EQ(left_in_user(c.file ? c.file : ""), "");
}

INSTANTIATE_TEST_SUITE_P(OwnPictures, Burning, testing::ValuesIn(heat_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Bad input --------------------------------------------------------------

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

std::string big_endian(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A valid PNG whose header claims another size, its checksum made right.
void claim_png_size(const std::string &path, uint32_t w, uint32_t h) {
   std::string png = read_whole(path);
   png.replace(16, 8, big_endian(w) + big_endian(h));
   png.replace(29, 4, big_endian(png_crc(png.substr(12, 17))));
   write_whole(path, png);
}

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
     "flame-demo: cannot read \"logo.png\": not an image (PNG, JPEG, BMP, PCX, TGA or LBM)"},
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
     "flame-demo: cannot read \"logo.png\": the PNG file is corrupted (a chunk's checksum is "
     "wrong)"},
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
        png.replace(idat + 4 + length, 4, big_endian(png_crc(png.substr(idat, 4 + length))));
        write_whole(d + "/logo.png", png);
     },
     "flame-demo: cannot read \"logo.png\": the PNG file is corrupted (its pixels cannot be "
     "decoded)"},
    {"PngClaimsHugeSize",
     {"logo.png"},
     [](const std::string &d) {
        make_image(d + "/logo.png", small_png);
        claim_png_size(d + "/logo.png", 100000, 100000);
     },
     "flame-demo: cannot read \"logo.png\": its header claims more than 16384 pixels in a "
     "direction"},
    {"PngClaimsOneSideTooLong",
     {"logo.png"},
     [](const std::string &d) {
        make_image(d + "/logo.png", small_png);
        claim_png_size(d + "/logo.png", 64, 16385);
     },
     "flame-demo: cannot read \"logo.png\": its header claims more than 16384 pixels in a "
     "direction"},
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
     "flame-demo: cannot read \"photo.jpg\": the JPEG file is corrupted (its tables do not "
     "agree)"},
    {"JpegScanNamesAMissingTable",
     {"photo.jpg"},
     [](const std::string &d) {
        // The add-on reads through a null pointer for a Huffman table never given.
        make_image(d + "/photo.jpg", small_png);
        std::string jpeg = read_whole(d + "/photo.jpg");
        jpeg[jpeg_marker(jpeg, 0xDA) + 6] = char(0x33);
        write_whole(d + "/photo.jpg", jpeg);
     },
     "flame-demo: cannot read \"photo.jpg\": the JPEG file is corrupted (its tables do not "
     "agree)"},
    {"TgaRunCrossesALine",
     {"art.tga"},
     [](const std::string &d) {
        // The library's reader would write the 128-pixel run past a 64-pixel line.
        make_image(d + "/art.tga", small_png + " -compress RLE -orient TopLeft");
        std::string tga = read_whole(d + "/art.tga");
        tga[18 + uint8_t(tga[0])] = char(0xFF);
        write_whole(d + "/art.tga", tga);
     },
     "flame-demo: cannot read \"art.tga\": the TGA file is corrupted (a run crosses the end of a "
     "line)"},
    {"JpegClaimsHugeSize",
     {"photo.jpg"},
     [](const std::string &d) {
        make_image(d + "/photo.jpg", small_png);
        std::string jpeg = read_whole(d + "/photo.jpg");
        const size_t frame = jpeg_marker(jpeg, 0xC0);
        jpeg.replace(frame + 5, 4, "\xC3\x50\x00\x28"); // 50000 lines of 40
        write_whole(d + "/photo.jpg", jpeg);
     },
     "flame-demo: cannot read \"photo.jpg\": its header claims more than 16384 pixels in a "
     "direction"},
    {"BmpClaimsHugeSize",
     {"art.bmp"},
     [](const std::string &d) {
        make_image(d + "/art.bmp", small_png + " -type TrueColor", "BMP3:");
        std::string bmp = read_whole(d + "/art.bmp");
        bmp.replace(18, 4, "\xA0\x86\x01\x00"); // 100000 wide
        write_whole(d + "/art.bmp", bmp);
     },
     "flame-demo: cannot read \"art.bmp\": its header claims more than 16384 pixels in a "
     "direction"},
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
   started s = launch(args, as_user);
   const exit_result r = wait_for_end(s.pid, 20);
   EXPECT_TRUE(r.exited) << "ended by itself, without a demo to wait for";
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(s.output(), std::string(c.line) + "\n");
   EXPECT_EQ(find_window(), "");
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
   started s = launch({"--text", "BYE"});
   const std::string window = wait_for_window(s.pid);
   ASSERT_FALSE(window.empty()) << s.output();
   const pid_t demo = demo_of(s.pid);
   ASSERT_GT(demo, 0);
   EXPECT_NE(left_in_temporary(), "");
   c.end(s.pid, demo, window);
   const exit_result r = wait_for_end(s.pid, 10);
   shell("xdotool keyup Escape");
   EXPECT_EQ(r.exited, c.exited);
   EXPECT_EQ(c.exited ? r.status : r.signal, c.status_or_signal);
   EXPECT_NE(kill(demo, 0), 0) << "the demo is gone";
   EXPECT_EQ(left_in_temporary(), "");
   EXPECT_EQ(left_in_user(""), "");
}

INSTANTIATE_TEST_SUITE_P(Launcher, Ending, testing::ValuesIn(endings),
                         [](const auto &info) { return std::string(info.param.name); });

// A demo that cannot start (no display) fails with its own line, and the folder goes.
TEST_F(Installed, StartUpFailureRemovesTheFolder) {
   std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", launcher, "--text", "HI"};
   started s = start(argv, user.path, {"TMPDIR=" + temporary.path});
   const exit_result r = wait_for_end(s.pid, 20);
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(s.output().rfind("Fatal error: unable to activate the Allegro system", 0), 0u)
       << s.output();
   EXPECT_EQ(left_in_temporary(), "");
}

TEST_F(Installed, HelpSaysHowToUseIt) {
   started s = launch({"--help"});
   const exit_result r = wait_for_end(s.pid, 10);
   EXPECT_TRUE(r.exited);
   EXPECT_EQ(r.status, 0);
   const std::string out = s.output();
   EXPECT_EQ(out.rfind("usage: flame-demo ", 0), 0u) << out;
   EXPECT_NE(out.find("flame-demo IMAGE"), std::string::npos);
   EXPECT_NE(out.find("flame-demo --text WORDS"), std::string::npos);
   EXPECT_EQ(find_window(), "");
}

// ---- ./run ---------------------------------------------------------

TEST(Run, BurnsTheImageItIsGiven) {
   scratch_dir user, temporary;
   make_image(user.file("logo.png"), block_drawing(true, false));
   std::vector<std::string> environment = holding_first_present();
   environment.push_back("FLAME_BUILD_DIR=" FLAME_PICTURES_DIR);
   environment.push_back("TMPDIR=" + temporary.path);
   started s = start({FLAME_SOURCE_DIR "/run", "logo.png"}, user.path, environment);
   const std::string window = wait_for_window(s.pid);
   ASSERT_FALSE(window.empty()) << s.output();
   const pid_t demo = demo_of(s.pid);
   ASSERT_GT(demo, 0);
   const look l = first_look(demo, window);
   EXPECT_GT(l.share(0.82, 0.02, 0.98, 0.18, true), 0.9);
   EXPECT_EQ(l.share(0, 0, 0.4, 0.3, false), 0.0);
   kill(s.pid, SIGTERM);
   EXPECT_EQ(wait_for_end(s.pid, 10).signal, SIGTERM);
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "");
}

} // namespace
