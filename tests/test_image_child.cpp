// The decoding child from the outside: the limits it keeps (pixels, memory,
// time), its filter and what it says when the filter stops it, and where it
// reads from.
#include "support/demo_run.h"
#include "support/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tool run with `args`, its standard error in `err` (when given), its
// standard input from `input` (when given); the status and the resources
// used by the tool and its child together.
struct tool_run {
   int status = -1;
   rusage used{};
};
tool_run run_tool(const std::vector<std::string> &args, const std::vector<std::string> &environment,
                  const std::string &input = "/dev/null") {
   const pid_t tool = fork();
   if (tool == 0) {
      allow_every_processor();
      const int null = open("/dev/null", O_WRONLY), in = open(input.c_str(), O_RDONLY);
      dup2(null, 2), dup2(in, 0);
      std::vector<char *> argv{const_cast<char *>(FLAME_PICTURES_TOOL)};
      for (const std::string &a : args)
         argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      for (const std::string &e : environment)
         putenv(const_cast<char *>(e.c_str()));
      execv(FLAME_PICTURES_TOOL, argv.data());
      _exit(127);
   }
   tool_run r;
   wait4(tool, &r.status, 0, &r.used);
   return r;
}

TEST(Limits, TheLargestImageIsReadAndOnePixelMoreIsNot) {
   scratch_dir dir;
   make_image(dir.file("large.jpg"), block_drawing(false, false, 8000, 5000) + " -quality 50");
   int status;
   std::string out = convert_image(dir.file("large.jpg"), dir.file("heat.pcx"), &status);
   ASSERT_EQ(status, 0) << out;
   const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   // 1.6 times as wide as tall: 205 columns from column 57, the rows above
   // the floor; the block is its top-left fifth.
   EXPECT_GE(heat->line[10][70], 235);
   EXPECT_LE(heat->line[53][160], 20);
   // 53x754717 is 40000001 pixels.
   make_image(dir.file("over.png"), "-size 8x8 xc:white");
   claim_png_size(dir.file("over.png"), 53, 754717);
   out = convert_image(dir.file("over.png"), dir.file("over.pcx"), &status);
   EXPECT_EQ(status, 1);
   EXPECT_EQ(out, "flame-pictures: cannot read \"" + dir.file("over.png") +
                      "\": its header claims 53x754717 pixels, more than the 40 million it "
                      "decodes\n");
}

// A file one byte larger than 512 MiB (a sparse one, made in no time) is
// refused unread, the limit in its words.
TEST(Limits, AFileLargerThanTheLimitIsRefusedUnread) {
   scratch_dir dir;
   const std::string big = dir.file("big.png");
   write_whole(big, "");
   ASSERT_EQ(truncate(big.c_str(), (512L << 20) + 1), 0);
   int status;
   EXPECT_EQ(convert_image(big, dir.file("big.pcx"), &status),
             "flame-pictures: cannot read \"" + big + "\": larger than 512 MiB\n");
   EXPECT_EQ(status, 1);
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

// A 108-megapixel photo (12000x9000, as phones take them) is decoded at an
// eighth of its size: accepted, in far less memory than its pixels would take
// (324 MB), and far less time than the child is given. A PNG claiming the
// same size is refused from its header, as it cannot be decoded small.
TEST(Limits, ABigJpegIsDecodedSmallAndABigPngIsNot) {
   scratch_dir dir;
   int status;
   const std::string made = shell("/usr/bin/python3 -c \"from PIL import Image, ImageDraw\n"
                                  "im = Image.new('RGB', (12000, 9000))\n"
                                  "ImageDraw.Draw(im).rectangle((0, 0, 2399, 1799), fill='white')\n"
                                  "im.save('" +
                                      dir.file("big.jpg") + "', quality=60)\" 2>&1",
                                  &status);
   ASSERT_EQ(status, 0) << made;
   const tool_run r = run_tool({"--convert", dir.file("big.jpg"), dir.file("big.pcx")}, {});
   EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
   EXPECT_LT(r.used.ru_maxrss, 200 * 1024) << "kilobytes at most, the tool or its child";
   const double cpu = r.used.ru_utime.tv_sec + r.used.ru_stime.tv_sec +
                      (r.used.ru_utime.tv_usec + r.used.ru_stime.tv_usec) / 1e6;
   EXPECT_LT(cpu, 3.0) << "seconds of processor time, with a generous margin";
   const bitmap_ptr heat = load_heat(dir.file("big.pcx"));
   ASSERT_NE(heat, nullptr);
   // 4:3: 171 columns from column 74, the block 34 columns by 21 rows.
   EXPECT_GE(mean_heat(heat.get(), 78, 3, 104, 18), 240) << "the block, top left";
   EXPECT_LE(mean_heat(heat.get(), 120, 30, 320, 186), 5) << "down to the stock title's floor";

   make_image(dir.file("big.png"), "-size 8x8 xc:white");
   claim_png_size(dir.file("big.png"), 12000, 9000);
   EXPECT_EQ(convert_image(dir.file("big.png"), dir.file("png.pcx"), &status),
             "flame-pictures: cannot read \"" + dir.file("big.png") +
                 "\": its header claims 12000x9000 pixels, more than the 40 million it decodes\n");
   EXPECT_EQ(status, 1);
}

// Images whose decoders start a thread per processor, each with memory of its
// own: an SVG whose text is drawn in fonts it names and under a filter (the
// filters' pool), a 24-megapixel 10-bit AVIF photo (the AV1 decoder). Both
// are read as they are on one processor, with every processor of the machine
// allowed (twice, as threads race), in the same memory whatever their number.
struct threaded_case {
   const char *name, *file;
   double width, height; // the image's size, for where its middle lands
   // Writes the image into the folder.
   void (*make)(const scratch_dir &dir);
   // Its 24 million pixels are more than the unoptimised sanitizer build
   // fits into heat within the child's processor time.
   bool too_slow_for_sanitizers = false;
};

void make_svg_with_filter_and_text(const scratch_dir &dir) {
   std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='96'>"
                     "<filter id='soft' color-interpolation-filters='sRGB'>"
                     "<feGaussianBlur stdDeviation='1.7'/></filter>"
                     "<circle cx='48' cy='48' r='30' fill='#204080' filter='url(#soft)'/>";
   const char *const families[] = {"Lilliput Steps", "Liberation Sans", "DejaVu Serif",
                                   "Nowhere Mono"};
   for (int line = 0; line < 4; line++)
      svg += "<text x='20' y='" + std::to_string(30 + 12 * line) + "' font-size='" +
             std::to_string(2 + line) + "' font-family='" + families[line] + "'>ENTER CODE</text>";
   write_whole(dir.file("filtered.svg"), svg + "</svg>");
}

void make_ten_bit_avif(const scratch_dir &dir) {
   int status;
   const std::string out =
       shell("/usr/bin/python3 -c \"from PIL import Image, ImageDraw\n"
             "im = Image.new('RGB', (6000, 4000))\n"
             "ImageDraw.Draw(im).ellipse((2000, 1000, 4000, 3000), fill='white')\n"
             "im.save('" +
                 dir.file("photo.png") + "')\" 2>&1 && avifenc --depth 10 --yuv 444 --speed 10 " +
                 in_quotes(dir.file("photo.png")) + " " + in_quotes(dir.file("photo.avif")) +
                 " >/dev/null 2>&1",
             &status);
   ASSERT_EQ(status, 0) << out;
}

void PrintTo(const threaded_case &c, std::ostream *os) { *os << c.name; }

class Threads : public testing::TestWithParam<threaded_case> {};

TEST_P(Threads, ReadWithEveryProcessorAllowed) {
#if defined(__SANITIZE_ADDRESS__)
   if (GetParam().too_slow_for_sanitizers)
      GTEST_SKIP() << "too slow to fit in the sanitizer build; run in the release build";
#endif
   scratch_dir dir;
   GetParam().make(dir);
   ASSERT_FALSE(HasFatalFailure());
   RecordProperty("processors", get_nprocs());
   for (int attempt = 0; attempt < 2; attempt++) {
      const std::string heat_path = dir.file("heat.pcx");
      unlink(heat_path.c_str());
      const tool_run r = run_tool({"--convert", dir.file(GetParam().file), heat_path}, {});
      ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
          << GetParam().file << " refused with " << get_nprocs() << " processors";
      EXPECT_LT(r.used.ru_maxrss, 500 * 1024) << "kilobytes at most, the tool or its child";
      const bitmap_ptr heat = load_heat(heat_path);
      ASSERT_NE(heat, nullptr);
      const threaded_case &c = GetParam();
      const screen_point middle_from = on_screen(c.width, c.height, 0.45, 0.45),
                         middle_to = on_screen(c.width, c.height, 0.55, 0.55),
                         corner = on_screen(c.width, c.height, 0.1, 0.1);
      EXPECT_GE(mean_heat(heat.get(), middle_from.x, middle_from.y, middle_to.x, middle_to.y), 100)
          << "the middle burns";
      EXPECT_LE(mean_heat(heat.get(), 0, 0, corner.x, corner.y), 5) << "the corner does not";
   }
}

INSTANTIATE_TEST_SUITE_P(Sandbox, Threads,
                         testing::Values(threaded_case{"SvgWithFilterAndText", "filtered.svg", 96,
                                                       96, make_svg_with_filter_and_text},
                                         threaded_case{"TenBitAvif24Megapixels", "photo.avif", 6000,
                                                       4000, make_ten_bit_avif, true}),
                         [](const testing::TestParamInfo<threaded_case> &info) {
                            return std::string(info.param.name);
                         });

// A decoder that makes a system call the filter forbids (a library preloaded
// here opens a socket once the filter is on) stops only its child: one line
// that names the call and owns the fault, and no picture.
TEST(Sandbox, AStrayCallIsNamedInOneLine) {
   scratch_dir dir;
   make_image(dir.file("logo.png"), block_drawing(false, false));
   int status;
   EXPECT_EQ(convert_image(dir.file("logo.png"), dir.file("heat.pcx"), &status), "");
   EXPECT_EQ(status, 0) << "without the preload it is read";
   unlink(dir.file("heat.pcx").c_str());
   // The preload comes before the sanitizer runtime in a sanitizer build,
   // which that runtime refuses unless told the order is fine.
   const char *asan = getenv("ASAN_OPTIONS");
   const std::string environment = std::string("LD_PRELOAD='" FLAME_STRAY_CALL "' ASAN_OPTIONS='") +
                                   (asan ? std::string(asan) + ":" : "") +
                                   "verify_asan_link_order=0'";
   const std::string out =
       convert_image(dir.file("logo.png"), dir.file("heat.pcx"), &status, environment);
   EXPECT_EQ(status, 1);
   EXPECT_EQ(out, "flame-pictures: cannot read \"" + dir.file("logo.png") +
                      "\": the image decoder stopped on a system call it may not make (socket); "
                      "this is a fault of flame-demo, please report it\n");
   EXPECT_NE(access(dir.file("heat.pcx").c_str(), F_OK), 0);
   EXPECT_EQ(shell("ls -A " + in_quotes(dir.path)), "logo.png\n") << "nothing left behind";
}

// Each kind's decoder is warmed up for its kind alone and still locked down
// before it decodes: the preload's forbidden call stops it, for a PNG (its
// reader only), a GIF and a BMP (one loader module each), an SVG without text
// (no fonts) and one with text (the fonts' folders readable).
struct kind_case {
   const char *name;
   const char *made; // ImageMagick's output kind, or an SVG's text
};
void PrintTo(const kind_case &c, std::ostream *os) { *os << c.name; }
class LockedByKind : public testing::TestWithParam<kind_case> {};

TEST_P(LockedByKind, AStrayCallStopsTheDecoder) {
   scratch_dir dir;
   const std::string image = dir.file(std::string("image.") + GetParam().name);
   if (std::string(GetParam().made).rfind("<svg", 0) == 0) {
      std::ofstream(image) << GetParam().made;
   } else {
      make_image(dir.file("logo.png"), block_drawing(false, false));
      shell("convert " + in_quotes(dir.file("logo.png")) + " " + GetParam().made + ":" +
            in_quotes(image));
   }
   int status;
   EXPECT_EQ(convert_image(image, dir.file("heat.pcx"), &status), "");
   ASSERT_EQ(status, 0) << "without the preload it is read";
   const char *asan = getenv("ASAN_OPTIONS");
   const std::string environment = std::string("LD_PRELOAD='" FLAME_STRAY_CALL "' ASAN_OPTIONS='") +
                                   (asan ? std::string(asan) + ":" : "") +
                                   "verify_asan_link_order=0'";
   const std::string out = convert_image(image, dir.file("stray.pcx"), &status, environment);
   EXPECT_EQ(status, 1);
   EXPECT_NE(out.find("the image decoder stopped on a system call it may not make (socket)"),
             std::string::npos)
       << out;
   EXPECT_NE(access(dir.file("stray.pcx").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LockedByKind,
    testing::Values(kind_case{"png", "PNG"}, kind_case{"gif", "GIF"}, kind_case{"bmp", "BMP3"},
                    kind_case{"svg",
                              "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='48'>"
                              "<rect width='64' height='48' fill='white'/>"
                              "<circle cx='32' cy='24' r='16' fill='black'/></svg>"},
                    kind_case{"words.svg",
                              "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='48'>"
                              "<rect width='64' height='48' fill='white'/><text x='4' y='30' "
                              "font-size='20' font-family='sans-serif'>Hi</text></svg>"}),
    [](const testing::TestParamInfo<kind_case> &info) {
       std::string name = info.param.name;
       for (char &c : name)
          if (c == '.')
             c = '_';
       return name;
    });

// A decoder gone astray once the child is locked (the preload plays it):
// what it reads of the user's, it paints over the picture; what it writes,
// it writes to standard error and to standard output made standard error.
// The tool's caller leaves the user's notes open as descriptor 9. Nothing of
// them reaches the picture, which is the one read without the preload, and
// nothing reaches the caller's standard output or error.
struct stray_case {
   const char *name;
   std::string stray;   // what the preload does (FLAME_STRAY), "NOTES" the notes' path
   bool needs_landlock; // kept from the user's files by the kernel's Landlock
};
void PrintTo(const stray_case &c, std::ostream *os) { *os << c.name; }

bool kernel_has_landlock() {
   return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

class StrayDecoder : public testing::TestWithParam<stray_case> {};

TEST_P(StrayDecoder, NothingOfTheUsersIsReadNorWrittenOut) {
   if (GetParam().needs_landlock && !kernel_has_landlock())
      GTEST_SKIP() << "this kernel has no Landlock: files are kept only by the filter";
   scratch_dir dir;
   make_image(dir.file("logo.png"), block_drawing(false, false));
   const bitmap_ptr clean = converted_heat(dir.file("logo.png"), dir.file("clean.pcx"));
   ASSERT_NE(clean, nullptr);
   const std::string notes = dir.file("notes.txt");
   write_whole(notes, "my bank's password is hunter2, my PIN 1234\n");
   std::string stray = GetParam().stray;
   if (const size_t at = stray.find("NOTES"); at != std::string::npos)
      stray.replace(at, 5, notes);

   const pid_t tool = fork();
   if (tool == 0) {
      const int kept = open(notes.c_str(), O_RDONLY), in = open("/dev/null", O_RDONLY);
      const int out = open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT, 0600);
      const int err = open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT, 0600);
      dup2(kept, 9), dup2(in, 0), dup2(out, 1), dup2(err, 2);
      const char *asan = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS",
             ((asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0").c_str(), 1);
      setenv("LD_PRELOAD", FLAME_STRAY_CALL, 1);
      setenv("FLAME_STRAY", stray.c_str(), 1);
      execl(FLAME_PICTURES_TOOL, FLAME_PICTURES_TOOL, "--convert", dir.file("logo.png").c_str(),
            dir.file("heat.pcx").c_str(), static_cast<char *>(nullptr));
      _exit(127);
   }
   int status;
   ASSERT_EQ(waitpid(tool, &status, 0), tool);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
       << shell("cat " + in_quotes(dir.file("err.txt")));
   EXPECT_EQ(shell("cat " + in_quotes(dir.file("out.txt"))), "") << "standard output";
   EXPECT_EQ(shell("cat " + in_quotes(dir.file("err.txt"))), "") << "standard error";
   const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   int differ = 0;
   for (int y = 0; y < clean->h; y++)
      differ += memcmp(heat->line[y], clean->line[y], size_t(clean->w)) != 0;
   EXPECT_EQ(differ, 0) << "rows of the picture that are not as read without the preload";
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, StrayDecoder,
    testing::Values(stray_case{"ReadsTheUsersNotes", "read:NOTES", true},
                    stray_case{"ReadsTheNotesLeftOpen", "read-fd:9", false},
                    stray_case{"ReadsTheNotesThroughTheToolsDescriptor", "read-proc:9", true},
                    stray_case{"WritesToTheCallersOutput", "write", false}),
    [](const testing::TestParamInfo<stray_case> &info) { return std::string(info.param.name); });

// The screen-saver's helper pipes a grabbed desktop in: "-" is standard input.
TEST(Reading, StandardInputIsReadForADash) {
   scratch_dir dir;
   make_image(dir.file("desktop.png"), block_drawing(true, false));
   const tool_run r =
       run_tool({"--convert", "-", dir.file("heat.pcx")}, {}, dir.file("desktop.png"));
   EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
   const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   // 4:3: 171 columns from column 74, the block 34 columns by 21 rows.
   EXPECT_GE(mean_heat(heat.get(), 215, 3, 242, 18), 240) << "the block, top right";
   EXPECT_LE(mean_heat(heat.get(), 0, 30, 200, 186), 5) << "down to the stock title's floor";
   int status;
   EXPECT_EQ(shell("'" FLAME_PICTURES_TOOL "' --convert - " + in_quotes(dir.file("empty.pcx")) +
                       " </dev/null 2>&1",
                   &status),
             "flame-pictures: cannot read \"-\": the file is empty\n");
   EXPECT_EQ(status, 1);
}

// Run with its standard streams closed, the tool's report pipe takes their
// numbers, which the child moves before it puts /dev/null in their place.
TEST(Reading, WithTheStandardStreamsClosed) {
   scratch_dir dir;
   make_image(dir.file("logo.png"), block_drawing(false, false));
   const bitmap_ptr clean = converted_heat(dir.file("logo.png"), dir.file("clean.pcx"));
   ASSERT_NE(clean, nullptr);
   int status;
   shell("'" FLAME_PICTURES_TOOL "' --convert " + in_quotes(dir.file("logo.png")) + " " +
             in_quotes(dir.file("heat.pcx")) + " <&- >&- 2>&-",
         &status);
   EXPECT_EQ(status, 0);
   const bitmap_ptr heat = load_heat(dir.file("heat.pcx"));
   ASSERT_NE(heat, nullptr);
   for (int y = 0; y < clean->h; y++)
      ASSERT_EQ(memcmp(heat->line[y], clean->line[y], size_t(clean->w)), 0) << "row " << y;
}

// The readers are a module that the decoding child loads: a tool without it
// says so in one line, and writes nothing.
TEST(Reading, WithoutTheDecoderModuleTheLineSaysSo) {
   scratch_dir dir;
   make_image(dir.file("logo.png"), block_drawing(false, false));
   shell("cp '" FLAME_PICTURES_TOOL "' " + in_quotes(dir.file("flame-pictures")));
   int status;
   EXPECT_EQ(shell(in_quotes(dir.file("flame-pictures")) + " --convert " +
                       in_quotes(dir.file("logo.png")) + " " + in_quotes(dir.file("heat.pcx")) +
                       " 2>&1",
                   &status),
             "flame-pictures: cannot read \"" + dir.file("logo.png") +
                 "\": cannot load the image decoder's module (flame-image-decoder.so, beside "
                 "flame-pictures or in its package's folder)\n");
   EXPECT_EQ(status, 1);
   EXPECT_NE(access(dir.file("heat.pcx").c_str(), F_OK), 0);
}

} // namespace
