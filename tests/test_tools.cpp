// What users do around the demo: record it without a display, install it and
// run it from anywhere.
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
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

// Runs ./record with `args` (quoted as the shell wants them), on the build in
// `build`, with `environment` added; this test's display is hidden from it, as
// the recorder starts one of its own. Its output, both streams.
std::string record(const std::string &args, int *status,
                   const std::string &build = FLAME_PICTURES_DIR,
                   const std::string &environment = "") {
   return shell("env -u DISPLAY " + environment + " FLAME_BUILD_DIR='" + build +
                    "' '" FLAME_SOURCE_DIR "/record' " + args + " 2>&1",
                status);
}

TEST(Record, WritesAnAnimatedGifOfTheFireWithoutADisplay) {
   scratch_dir dir;
   const std::string gif = dir.file("fire.gif");
   int status;
   const std::string out = record("2 '" + gif + "'", &status);
   ASSERT_EQ(status, 0) << out;
   const std::string frames = shell("identify -format '%W %H %#\\n' '" + gif + "'");
   std::istringstream lines(frames);
   int w, h, count = 0;
   std::string signature;
   std::set<std::string> distinct;
   // The 4:3 window, on a screen it opens 320x240 on.
   while (lines >> w >> h >> signature) {
      EXPECT_EQ(w, 320);
      EXPECT_EQ(h, 240);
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
   const std::string out = record("1 '" + dir.file("fire.gif") + "'", &status, FLAME_PICTURES_DIR,
                                  "PATH='" + fake.path + "':\"$PATH\"");
   EXPECT_EQ(status, 1) << out;
   EXPECT_EQ(out, "record: Xvfb did not start a display of its own\n");
   EXPECT_NE(access(dir.file("fire.gif").c_str(), F_OK), 0) << "a GIF was written";
}

// A demo that ends early ends the recording at once, with what it said.
TEST(Record, ADemoThatEndsStopsItWithTheDemosMessage) {
   scratch_dir build, dir;
   build.add_built_pictures();
   // The launcher starts the demo beside itself, in its own folder.
   shell("rm '" + build.file("dapt.pcx") + "' && ln -s '" FLAME_DEMO_PATH "' '" +
         build.file("flame-demo") + "' && cp '" FLAME_PICTURES_DIR "/flame-demo-launcher' '" +
         build.path + "'");
   int status;
   const std::string out = record("1 '" + dir.file("fire.gif") + "'", &status, build.path);
   EXPECT_EQ(status, 1) << out;
   EXPECT_EQ(out.rfind("record: the demo ended ", 0), 0u) << out;
   EXPECT_NE(
       out.find(
           "(exit status 1)\n  Fatal error: cannot use \"dapt.pcx\": No such file or directory\n"),
       std::string::npos)
       << out;
   EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// A still of the whole 1920x1080 screen: the large window in its middle.
TEST(Record, AStillShowsTheLargeWindowOnA1920x1080Screen) {
   scratch_dir dir;
   const std::string png = dir.file("desktop.png");
   int status;
   const std::string out = record("--still '" + png + "'", &status);
   ASSERT_EQ(status, 0) << out;
   const std::string raw = shell("convert '" + png + "' -depth 8 rgb:-");
   const std::vector<unsigned char> rgb(raw.begin(), raw.end());
   ASSERT_EQ(rgb.size(), 1920u * 1080 * 3);
   const picture_area a = find_picture(rgb, 1920, 1080);
   EXPECT_EQ(a.x, 320);
   EXPECT_EQ(a.y, 60);
   EXPECT_EQ(a.w, 1280);
   EXPECT_EQ(a.h, 960);
}

// Whether an RGB screenshot shows pictures through the fire palette: every
// pixel one of its colours (the window's own black is not), and not all one.
bool shows_the_fire(const std::vector<unsigned char> &rgb) {
   static const auto palette = fire_colours();
   std::set<std::string> seen;
   for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      char hex[8];
      snprintf(hex, sizeof hex, "%02X%02X%02X", rgb[i], rgb[i + 1], rgb[i + 2]);
      if (!palette.count(hex))
         return false;
      seen.insert(hex);
   }
   return seen.size() > 1;
}

bool x_call_failed = false;
int note_x_error(Display *, XErrorEvent *) {
   x_call_failed = true;
   return 0;
}

// The window's pixels as RGB triples, read straight from the X server; empty
// once the window is gone. (ImageMagick's import never returns from a look at
// a window that goes during it, as a demo's on its way out does.)
std::vector<unsigned char> window_pixels(const std::string &window) {
   std::vector<unsigned char> rgb;
   Display *d = XOpenDisplay(nullptr);
   if (!d)
      return rgb;
   x_call_failed = false;
   XErrorHandler previous = XSetErrorHandler(note_x_error);
   const Window id = std::stoul(window);
   XWindowAttributes attributes{};
   XImage *image = nullptr;
   if (XGetWindowAttributes(d, id, &attributes) && !x_call_failed)
      image = XGetImage(d, id, 0, 0, static_cast<unsigned>(attributes.width),
                        static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
   XSync(d, False);
   if (image && !x_call_failed) {
      // A 24-bit TrueColor visual, as the tests' server has.
      for (int y = 0; y < image->height; y++)
         for (int x = 0; x < image->width; x++) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
            rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
            rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
         }
   }
   if (image)
      XDestroyImage(image);
   XSetErrorHandler(previous);
   XCloseDisplay(d);
   return rgb;
}

double seconds_now() {
   using namespace std::chrono;
   return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Installed, the demo finds its pictures wherever it is started from: it keeps
// running, shows the fire, and ends on Esc with status 0.
TEST(Install, TheInstalledDemoRunsFromAnyDirectory) {
   scratch_dir prefix, elsewhere;
   int status;
   const std::string out = shell(
       "'" CMAKE_COMMAND "' --install '" FLAME_PICTURES_DIR "' --prefix '" + prefix.path + "' 2>&1",
       &status);
   ASSERT_EQ(status, 0) << out;
   // The installed launcher, started with no arguments from another folder.
   demo_run demo(elsewhere.path, nullptr, {},
                 {"/bin/sh", "-c", "exec \"$0\"", prefix.path + "/bin/flame-demo"});
   const std::string window = demo.wait_for_window();
   ASSERT_FALSE(window.empty()) << demo.error_output();
   // Looks until the fire has been seen and a second has passed, the demo
   // running at every look.
   const double shown = seconds_now();
   bool fire_seen = false;
   while (!fire_seen || seconds_now() < shown + 1) {
      ASSERT_TRUE(demo.still_running()) << demo.error_output();
      ASSERT_LT(seconds_now(), shown + 30) << "the fire never showed";
      fire_seen = fire_seen || shows_the_fire(window_pixels(window));
   }
   ASSERT_TRUE(demo.still_running()) << demo.error_output();
   demo.key_down(window, "Escape");
   const exit_result r = demo.wait_exit(5);
   demo.key_up("Escape");
   EXPECT_TRUE(r.exited) << "signal " << r.signal;
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(demo.error_output(), "");
}

} // namespace
