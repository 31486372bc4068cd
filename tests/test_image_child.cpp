// The decoding child from the outside: the limits it keeps (pixels, memory,
// time), its filter and what it says when the filter stops it, and where it
// reads from.
#include "support/demo_run.h"
#include "support/image_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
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

} // namespace
