// What users do around the demo: record it without a display, burn a picture
// of their own, install it and run it from anywhere.
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

USE_PRIVATE_XVFB();

namespace {

// The fire palette's colours as hex triples, as the screen shows them.
std::set<std::string> fire_colours() {
   std::set<std::string> colours;
   for (int i = 0; i < 256; i++) {
      const fire_colour c = fire_on_screen(i);
      char hex[8];
      snprintf(hex, sizeof hex, "%02X%02X%02X", c.r, c.g, c.b);
      colours.insert(hex);
   }
   return colours;
}

TEST(Record, WritesAnAnimatedGifOfTheFireWithoutADisplay) {
   scratch_dir dir;
   const std::string gif = dir.file("fire.gif");
   int status;
   // The recorder starts a display of its own: hide ours from it.
   const std::string out = shell("env -u DISPLAY FLAME_BUILD_DIR='" FLAME_PICTURES_DIR
                                 "' '" FLAME_SOURCE_DIR "/record' 2 '" +
                                     gif + "' 2>&1",
                                 &status);
   ASSERT_EQ(status, 0) << out;
   const std::string frames = shell("identify -format '%W %H %#\\n' '" + gif + "'");
   std::istringstream lines(frames);
   int w, h, count = 0;
   std::string signature;
   std::set<std::string> distinct;
   while (lines >> w >> h >> signature) {
      EXPECT_EQ(w, 320);
      EXPECT_EQ(h, 200);
      distinct.insert(signature);
      count++;
   }
   EXPECT_GE(count, 20) << "2 s at 12.5 frames a second";
   EXPECT_GE(distinct.size(), 5u) << "the fire moves";
   // Every colour of every full frame is one of the fire palette's.
   const std::string colours = shell("convert '" + gif + "' -coalesce -append -unique-colors " +
                                     "-depth 8 txt:- | grep -o '#[0-9A-F]\\{6\\}'");
   const auto palette = fire_colours();
   std::istringstream each(colours);
   std::string colour;
   int seen = 0;
   while (each >> colour) {
      EXPECT_TRUE(palette.count(colour.substr(1))) << colour;
      seen++;
   }
   EXPECT_GE(seen, 50);
}

// A display that answers but is not the recorder's own server is never used:
// here every server it starts reports the number of this test's server.
TEST(Record, NeverRecordsOnAServerItDidNotStart) {
   scratch_dir dir, fake;
   write_xvfb_reporting(fake.path, getenv("DISPLAY"));
   int status;
   const std::string out = shell("env -u DISPLAY PATH='" + fake.path +
                                     "':\"$PATH\" FLAME_BUILD_DIR='" FLAME_PICTURES_DIR
                                     "' '" FLAME_SOURCE_DIR "/record' 1 '" +
                                     dir.file("fire.gif") + "' 2>&1",
                                 &status);
   EXPECT_EQ(status, 1) << out;
   EXPECT_EQ(out, "record: Xvfb did not start a display of its own\n");
   EXPECT_NE(access(dir.file("fire.gif").c_str(), F_OK), 0) << "a GIF was written";
}

// A demo that ends early ends the recording at once, with what it said.
TEST(Record, ADemoThatEndsStopsItWithTheDemosMessage) {
   scratch_dir build, dir;
   build.add_built_pictures();
   shell("rm '" + build.file("dapt.pcx") + "' && ln -s '" FLAME_DEMO_PATH "' '" +
         build.file("flame-demo") + "'");
   int status;
   const std::string out =
       shell("env -u DISPLAY FLAME_BUILD_DIR='" + build.path +
                 "' '" FLAME_SOURCE_DIR "/record' 1 '" + dir.file("fire.gif") + "' 2>&1",
             &status);
   EXPECT_EQ(status, 1) << out;
   EXPECT_EQ(out.rfind("record: the demo ended ", 0), 0u) << out;
   EXPECT_NE(
       out.find(
           "(exit status 1)\n  Fatal error: cannot use \"dapt.pcx\": No such file or directory\n"),
       std::string::npos)
       << out;
   EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST(OwnPicture, BrightestPartsBecomeTheHottest) {
   start_library_without_display();
   scratch_dir dir;
   // A 64x40 true-colour image: black left, mid grey in the middle, white right.
   BITMAP *image = create_bitmap_ex(24, 64, 40);
   ASSERT_NE(image, nullptr);
   rectfill(image, 0, 0, 20, 39, makecol24(0, 0, 0));
   rectfill(image, 21, 0, 42, 39, makecol24(128, 128, 128));
   rectfill(image, 43, 0, 63, 39, makecol24(255, 255, 255));
   ASSERT_EQ(save_bmp(dir.file("logo.bmp").c_str(), image, nullptr), 0);
   destroy_bitmap(image);
   int status;
   const std::string out = shell("'" FLAME_PICTURES_TOOL "' --convert '" + dir.file("logo.bmp") +
                                     "' '" + dir.file("logo.pcx") + "' 2>&1",
                                 &status);
   ASSERT_EQ(status, 0) << out;
   PALETTE ignored;
   set_color_depth(8);
   bitmap_ptr heat(load_bitmap(dir.file("logo.pcx").c_str(), ignored));
   ASSERT_NE(heat, nullptr);
   EXPECT_EQ(bitmap_color_depth(heat.get()), 8);
   EXPECT_EQ(heat->w, 320);
   EXPECT_EQ(heat->h, 200);
   EXPECT_EQ(heat->line[100][10], 0);
   EXPECT_EQ(heat->line[100][160], 128);
   EXPECT_EQ(heat->line[100][310], 255);
   int hottest = 0;
   for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++)
         hottest = std::max<int>(hottest, heat->line[y][x]);
   EXPECT_EQ(hottest, 255);
}

TEST(OwnPicture, AnUnreadableImageIsRefused) {
   scratch_dir dir;
   shell("echo nonsense > '" + dir.file("logo.bmp") + "'");
   int status;
   const std::string out = shell("'" FLAME_PICTURES_TOOL "' --convert '" + dir.file("logo.bmp") +
                                     "' '" + dir.file("logo.pcx") + "' 2>&1",
                                 &status);
   EXPECT_EQ(status, 1);
   EXPECT_NE(out.find("logo.bmp"), std::string::npos) << out;
}

TEST(Install, TheInstalledDemoRunsFromAnyDirectory) {
   scratch_dir prefix, elsewhere;
   int status;
   const std::string out = shell(
       "'" CMAKE_COMMAND "' --install '" FLAME_PICTURES_DIR "' --prefix '" + prefix.path + "' 2>&1",
       &status);
   ASSERT_EQ(status, 0) << out;
   const std::string launched = shell("cd '" + elsewhere.path + "' && '" + prefix.path +
                                      "/bin/flame-demo' > out.txt 2>&1 & echo $!");
   const pid_t pid = std::stoi(launched);
   std::string window;
   for (int i = 0; i < 500 && window.empty(); i++) {
      window = shell("xdotool search --onlyvisible --name '^flame-demo$' 2>/dev/null");
      usleep(10000);
   }
   EXPECT_FALSE(window.empty()) << shell("cat '" + elsewhere.file("out.txt") + "'");
   kill(pid, SIGTERM);
   for (int i = 0; i < 500 && kill(pid, 0) == 0; i++)
      usleep(10000);
   EXPECT_NE(kill(pid, 0), 0) << "still running";
}

} // namespace
