// What users do around the demo: install it, run it from anywhere, and the
// picture tool's usage. (Their own pictures are in test_own_pictures.cpp and
// the image and words tests, recording in test_record.cpp.)
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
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
   const double shown = now();
   bool fire_seen = false;
   while (!fire_seen || now() < shown + 1) {
      ASSERT_TRUE(demo.still_running()) << demo.error_output();
      ASSERT_LT(now(), shown + 30) << "the fire never showed";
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

// The picture tool's usage errors say first what was wrong, then the usage,
// and write nothing.
TEST(PictureTool, UsageErrorsSayWhatIsWrongFirst) {
   const struct {
      const char *args, *first_line;
   } cases[] = {
       {"", "flame-pictures: give a folder for the stock pictures, or an option"},
       {"--bogus x", "flame-pictures: unknown option \"--bogus\""},
       {"--convert logo.png", "flame-pictures: --convert takes two arguments, got 1"},
       {"--text A B C", "flame-pictures: --text takes two arguments, got 3"},
       {"one two", "flame-pictures: one folder at a time"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.args);
      scratch_dir dir;
      int status = -1;
      const std::string out =
          shell("cd '" + dir.path + "' && '" FLAME_PICTURES_TOOL "' " + c.args + " 2>&1", &status);
      EXPECT_EQ(status, 2);
      EXPECT_EQ(out.substr(0, out.find('\n')), c.first_line);
      EXPECT_NE(out.find("\nusage: flame-pictures DIR\n"), std::string::npos) << out;
      EXPECT_EQ(shell("ls -A '" + dir.path + "'"), "");
   }
}

// ---- The picture tool never writes over what it reads ----

struct keeping_case {
   const char *name;
   const char *setup; // shell commands in the folder, which holds mine.png
   const char *out;   // OUT, in the folder
   int status;
   const char *says;        // the start of the one line said, when it fails
   const char *replaced;    // a name that becomes the new picture, a plain file
   const char *limits = ""; // shell commands before the tool's, in its shell
};

void PrintTo(const keeping_case &c, std::ostream *os) { *os << c.name; }

class KeepsUsersFiles : public testing::TestWithParam<keeping_case> {};

// Every file of the user's other than the one replaced, with its bytes.
std::string users_files(const std::string &dir, const char *replaced) {
   return shell("cd '" + dir + "' && find . -path ./" + std::string(replaced ? replaced : "-") +
                " -prune -o -printf '%y %p %l\\n' | sort && find . -type f ! -name '" +
                (replaced ? replaced : "-") + "' -exec md5sum {} + | sort");
}

TEST_P(KeepsUsersFiles, UsersBytesStayAsTheyWere) {
   const keeping_case &c = GetParam();
   scratch_dir dir;
   int status = -1;
   const std::string made = shell("cd '" + dir.path +
                                      "' && convert -size 64x40 xc:black -fill white -draw "
                                      "'circle 32,20 32,6' mine.png && " +
                                      c.setup + " 2>&1",
                                  &status);
   if (status == 77)
      GTEST_SKIP() << made;
   ASSERT_EQ(status, 0) << made;
   const std::string before = users_files(dir.path, c.replaced);
   const std::string said =
       shell("cd '" + dir.path + "' && " + c.limits +
                 "'" FLAME_PICTURES_TOOL "' --convert mine.png " + c.out + " 2>&1",
             &status);
   EXPECT_EQ(status, c.status) << said;
   EXPECT_EQ(users_files(dir.path, c.replaced), before);
   if (c.says) {
      EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
   }
   if (c.replaced) {
      EXPECT_EQ(said, "");
      EXPECT_EQ(shell("cd '" + dir.path + "' && find " + c.replaced + " -type f"),
                std::string(c.replaced) + "\n");
      EXPECT_EQ(read_whole(dir.file(c.replaced)).substr(0, 1), "\x0a") << "not a PCX";
   }
   EXPECT_EQ(shell("cd '" + dir.path + "' && find . -name '.*' ! -name ."), "") << "left beside";
   shell("umount -l '" + dir.file("full") + "' 2>/dev/null");
}

// A full disk: a 64 kB tmpfs (as root) holding the old picture, filled up.
constexpr const char *full_disk =
    "mkdir full && { [ \"$(id -u)\" = 0 ] || { echo 'mounting a tmpfs needs root'; exit 77; }; } "
    "&& mount -t tmpfs -o size=64k tmpfs full && printf 'my old picture' > full/old.pcx && "
    "{ dd if=/dev/zero of=full/filler bs=1k 2>/dev/null; true; }";

INSTANTIATE_TEST_SUITE_P(
    Outputs, KeepsUsersFiles,
    testing::Values(
        keeping_case{"ImageAsOut", "true", "mine.png", 1,
                     "flame-pictures: cannot write \"mine.png\": it is the image being read",
                     nullptr},
        keeping_case{"ImageThroughAHardLink", "ln mine.png same.pcx", "same.pcx", 1,
                     "flame-pictures: cannot write \"same.pcx\": it is the image being read",
                     nullptr},
        keeping_case{"OutALinkToAnotherFile",
                     "printf 'theirs' > theirs.pcx && ln -s theirs.pcx link.pcx", "link.pcx", 0,
                     nullptr, "link.pcx"},
        keeping_case{"OutALinkToTheImage", "ln -s mine.png link.pcx", "link.pcx", 0, nullptr,
                     "link.pcx"},
        keeping_case{
            "FileSizeLimit", "printf 'my old picture' > old.pcx", "old.pcx", 1,
            "flame-pictures: cannot write \"old.pcx\": File too large (it is left as it was)",
            nullptr, "ulimit -f 1 && "},
        keeping_case{"FullDisk", full_disk, "full/old.pcx", 1,
                     "flame-pictures: cannot write \"full/old.pcx\": No space left on device (it "
                     "is left as it was)",
                     nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
