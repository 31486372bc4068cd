// Recording with the launcher (flame-demo --record) on a private X server:
// the GIF is read back by gdk-pixbuf, not by the library that wrote it, and
// its structure (colour table, loop, delays) from its bytes, walked here.
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/recordings.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

// The animation iterator's API takes GLib's deprecated GTimeVal.
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

USE_PRIVATE_XVFB();

namespace {

// ---- The GIF's pixels, from gdk-pixbuf ---------------------------------------

using rgb_frame = std::vector<uint8_t>; // width x height RGB triples

struct decoded {
   std::vector<rgb_frame> frames;
   std::vector<int> delays_ms;
   bool loops = false; // after the last frame, the first is shown again
};

// The first `count` frames, each looked at halfway through its delay.
decoded decode(const std::string &path, size_t count) {
   decoded out;
   GError *error = nullptr;
   GdkPixbufAnimation *animation = gdk_pixbuf_animation_new_from_file(path.c_str(), &error);
   if (!animation) {
      ADD_FAILURE() << "gdk-pixbuf cannot read " << path << ": "
                    << (error ? error->message : "no reason");
      if (error)
         g_error_free(error);
      return out;
   }
   GTimeVal start{1000000, 0};
   GdkPixbufAnimationIter *iter = gdk_pixbuf_animation_get_iter(animation, &start);
   long elapsed_ms = 0;
   auto pixels = [](GdkPixbuf *p) {
      rgb_frame rgb;
      const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
      const int stride = gdk_pixbuf_get_rowstride(p), channels = gdk_pixbuf_get_n_channels(p);
      const guchar *data = gdk_pixbuf_read_pixels(p);
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++)
            rgb.insert(rgb.end(), data + y * stride + x * channels,
                       data + y * stride + x * channels + 3);
      return rgb;
   };
   for (size_t i = 0; i <= count; i++) {
      const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
      GTimeVal halfway = start;
      g_time_val_add(&halfway, (elapsed_ms + delay / 2) * 1000);
      gdk_pixbuf_animation_iter_advance(iter, &halfway);
      rgb_frame frame = pixels(gdk_pixbuf_animation_iter_get_pixbuf(iter));
      if (i == count) {
         out.loops = !out.frames.empty() && frame == out.frames.front();
         break;
      }
      out.frames.push_back(std::move(frame));
      out.delays_ms.push_back(delay);
      elapsed_ms += delay;
      GTimeVal next = start;
      g_time_val_add(&next, elapsed_ms * 1000);
      gdk_pixbuf_animation_iter_advance(iter, &next);
   }
   g_object_unref(iter);
   g_object_unref(animation);
   return out;
}

// ---- Heat and colour -------------------------------------------------------------

constexpr int picture_w = 320, picture_h = 200;
constexpr int unknown = -1; // white: every heat from 204 up shows the same

// The heat a colour shows, from the palette written in the test.
int heat_of(const uint8_t *rgb) {
   static const std::unordered_map<int, int> table = [] {
      std::unordered_map<int, int> t;
      for (int i = 0; i < 256; i++) {
         const fire_colour c = fire_on_screen(i);
         const auto [at, fresh] = t.emplace(c.r << 16 | c.g << 8 | c.b, i);
         if (!fresh)
            at->second = unknown;
      }
      return t;
   }();
   const auto found = table.find(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
   return found == table.end() ? -2 : found->second;
}

// The picture row a row of an h-row frame shows: the one under its centre.
int picture_row(int row, int h) {
   return static_cast<int>((row + 0.5) * picture_h / static_cast<double>(h));
}

// A 320x240 frame's 320x200 picture in heats (unknown for white, -2 for a
// colour the palette lacks), if every row is its picture row repeated.
bool picture_of(const rgb_frame &rgb, int h, std::vector<int> *heat) {
   heat->assign(picture_w * picture_h, -2);
   std::vector<int> first(picture_h, -1); // the first frame row of each picture row
   for (int row = 0; row < h; row++) {
      const int y = picture_row(row, h);
      const uint8_t *line = &rgb[static_cast<size_t>(row) * picture_w * 3];
      if (first[y] < 0) {
         first[y] = row;
         for (int x = 0; x < picture_w; x++)
            (*heat)[y * picture_w + x] = heat_of(line + 3 * x);
      } else if (memcmp(line, &rgb[static_cast<size_t>(first[y]) * picture_w * 3], picture_w * 3)) {
         return false;
      }
   }
   return true;
}

// One burn step, straight from its rule, on what is known: a pixel is the
// eight around the one below it, summed, divided by 8, less 3 when that is at
// least 3. `known` rows and columns of the source are trusted; the result is
// known one pixel further in from each side and one row less at the bottom.
std::vector<int> burn_known(const std::vector<int> &source, int last_row, int first_x, int last_x) {
   std::vector<int> target(picture_w * picture_h, unknown);
   for (int y = 0; y + 2 <= last_row; y++)
      for (int x = first_x + 1; x <= last_x - 1; x++) {
         int sum = 0;
         bool all_known = true;
         for (int dy = 0; dy <= 2; dy++)
            for (int dx = -1; dx <= 1; dx++) {
               if (dy == 1 && dx == 0)
                  continue;
               const int v = source[(y + dy) * picture_w + x + dx];
               all_known = all_known && v >= 0;
               sum += v;
            }
         if (!all_known)
            continue;
         const int mean = sum / 8;
         target[y * picture_w + x] = mean >= 3 ? mean - 3 : mean;
      }
   return target;
}

// Whether `next` is two burn steps of `before` wherever the steps decide the
// pixel: rows 0..194, columns 2..317 (the screen's bottom row is the first
// picture's, not the buffer's). `compared` counts those pixels.
bool burnt_twice(const std::vector<int> &before, const rgb_frame &next, int h, int *compared) {
   // The screen's row 198 is the buffer's, row 199 is not.
   const std::vector<int> once = burn_known(before, 198, 0, picture_w - 1);
   const std::vector<int> twice = burn_known(once, 196, 1, picture_w - 2);
   *compared = 0;
   for (int row = 0; row < h; row++) {
      const int y = picture_row(row, h);
      if (y > 194)
         break;
      for (int x = 2; x <= 317; x++) {
         const int heat = twice[y * picture_w + x];
         if (heat < 0)
            continue;
         const fire_colour c = fire_on_screen(heat);
         const uint8_t *p = &next[3 * (static_cast<size_t>(row) * picture_w + x)];
         if (p[0] != c.r || p[1] != c.g || p[2] != c.b)
            return false;
         ++*compared;
      }
   }
   return true;
}

// An 8-bit picture as the first frame of a recording shows it: 4:3, rows repeated.
std::vector<int> heat_of_picture(const std::string &pcx) {
   start_library_without_display();
   PALETTE ignored;
   bitmap_ptr picture(load_bitmap(pcx.c_str(), ignored));
   std::vector<int> heat;
   if (!picture || picture->w < picture_w || picture->h < picture_h)
      return heat;
   for (int y = 0; y < picture_h; y++)
      for (int x = 0; x < picture_w; x++)
         heat.push_back(picture->line[y][x]);
   return heat;
}

// How many pixels of a first frame show another colour than `heat` does.
int differing(const rgb_frame &frame, const std::vector<int> &heat, int h) {
   int wrong = 0;
   for (int row = 0; row < h; row++)
      for (int x = 0; x < picture_w; x++) {
         const fire_colour c = fire_on_screen(heat[picture_row(row, h) * picture_w + x]);
         const uint8_t *p = &frame[3 * (static_cast<size_t>(row) * picture_w + x)];
         wrong += p[0] != c.r || p[1] != c.g || p[2] != c.b;
      }
   return wrong;
}

// Every top-level window created or mapped on the caller's display from now on.
struct window_watch {
   window_watch() {
      display = XOpenDisplay(nullptr);
      if (display) {
         XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
         XSync(display, False);
      }
   }
   ~window_watch() {
      if (display)
         XCloseDisplay(display);
   }
   int windows_seen() {
      XSync(display, False);
      int seen = 0;
      while (XPending(display)) {
         XEvent e;
         XNextEvent(display, &e);
         seen += e.type == CreateNotify || e.type == MapNotify;
      }
      return seen;
   }
   Display *display = nullptr;
};

class Recording : public testing::Test {
 protected:
   // Records `args` into `name` (fire.gif) in the user's folder, with
   // `environment` added; false if it failed.
   bool record(const std::vector<std::string> &args,
               const std::vector<std::string> &environment = {},
               const std::string &name = "fire.gif") {
      std::vector<std::string> all{"--record", name};
      all.insert(all.end(), args.begin(), args.end());
      const started_command l =
          launch(all, user.path, temporary.path, logs.file("output"), environment);
      const exit_result r = wait_for_end(l);
      output = l.output();
      EXPECT_TRUE(r.exited && r.status == 0)
          << "status " << r.status << ", signal " << r.signal << ": " << output;
      EXPECT_EQ(output, "Wrote " + name + "\n");
      EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "") << "left in TMPDIR";
      EXPECT_EQ(listed(processes_naming(temporary.path)), "") << "left running";
      return r.exited && r.status == 0;
   }
   std::string gif() const { return user.file("fire.gif"); }

   scratch_dir user, temporary, logs;
   std::string output;
};

TEST_F(Recording, TwoSecondsAreTheDemosOwnFramesAtItsOwnPace) {
   window_watch watch;
   ASSERT_NE(watch.display, nullptr);
   ASSERT_TRUE(record({"--seconds", "2"}));
   EXPECT_EQ(watch.windows_seen(), 0) << "a window was made on the caller's display";

   const gif_structure g = walk_gif(gif());
   ASSERT_TRUE(g.complete);
   EXPECT_EQ(g.width, 320);
   EXPECT_EQ(g.height, 240);
   EXPECT_EQ(g.loops, 0) << "plays for ever";
   // The palette, index for index, as the window shows it.
   ASSERT_EQ(g.global_table.size(), 768u);
   for (int i = 0; i < 256; i++) {
      const fire_colour c = fire_on_screen(i);
      EXPECT_EQ(g.global_table[3 * i], c.r) << "entry " << i;
      EXPECT_EQ(g.global_table[3 * i + 1], c.g) << "entry " << i;
      EXPECT_EQ(g.global_table[3 * i + 2], c.b) << "entry " << i;
   }
   // Every second frame of 70 a second, on the recording's own clock: 70
   // frames for the two seconds, 2 or 3 hundredths each, together 200.
   EXPECT_EQ(g.delays.size(), 70u);
   int total = 0;
   for (int delay : g.delays) {
      EXPECT_TRUE(delay == 2 || delay == 3) << delay;
      total += delay;
   }
   EXPECT_EQ(total, 200);

   const decoded frames = decode(gif(), g.delays.size());
   ASSERT_EQ(frames.frames.size(), g.delays.size());
   EXPECT_TRUE(frames.loops);
   for (size_t i = 0; i < g.delays.size(); i++)
      EXPECT_EQ(frames.delays_ms[i], 10 * g.delays[i]) << "frame " << i;
   // The first frame is the stock first picture.
   ASSERT_EQ(frames.frames[0].size(), 320u * 240 * 3);
   const std::vector<int> first = heat_of_picture(FLAME_PICTURES_DIR "/test.pcx");
   ASSERT_EQ(first.size(), 320u * 200);
   EXPECT_EQ(differing(frames.frames[0], first, 240), 0);
   // Each frame the burn, twice, of the one before, unless the fire was fed
   // between them (one frame in eight); every frame's rows repeated to 4:3.
   int burnt = 0;
   std::vector<int> before;
   for (size_t i = 0; i < frames.frames.size(); i++) {
      std::vector<int> heat;
      ASSERT_TRUE(picture_of(frames.frames[i], 240, &heat)) << "frame " << i << " is not 4:3";
      for (int v : heat)
         ASSERT_NE(v, -2) << "frame " << i << " has a colour the palette lacks";
      int compared = 0;
      if (i > 0 && burnt_twice(before, frames.frames[i], 240, &compared)) {
         burnt++;
         EXPECT_GT(compared, 20000) << "frame " << i << ": too few pixels of known heat";
      }
      before = heat;
   }
   EXPECT_GE(burnt, static_cast<int>(frames.frames.size() - 1) / 2)
       << burnt << " of " << frames.frames.size() - 1 << " frames are the burn of the one before";
}

// What the user's setup says about the user's screen does not reach the
// private server: a driver named in ~/allegro.cfg would take the frames away
// from the demo's own window, and a window of the user's display to draw into
// (as a screen saver names one) does not exist there.
struct users_screen_case {
   const char *name;
   const char *allegro_cfg; // written into HOME, when set
   bool names_a_window;     // FLAME_DEMO_WINDOW: a window made on the caller's display
};

void PrintTo(const users_screen_case &c, std::ostream *os) { *os << c.name; }

class UsersScreen : public Recording, public testing::WithParamInterface<users_screen_case> {};

TEST_P(UsersScreen, DoesNotApplyToTheRecording) {
   const users_screen_case &c = GetParam();
   scratch_dir home;
   std::vector<std::string> environment = {"HOME=" + home.path};
   if (c.allegro_cfg)
      shell("printf '" + std::string(c.allegro_cfg) + "' > " + in_quotes(home.file("allegro.cfg")));
   Display *display = nullptr;
   if (c.names_a_window) {
      display = XOpenDisplay(nullptr);
      ASSERT_NE(display, nullptr);
      const Window window =
          XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0);
      XMapWindow(display, window);
      XSync(display, False);
      environment.push_back("FLAME_DEMO_WINDOW=" + std::to_string(window));
   }
   const bool recorded = record({"--seconds", "1"}, environment);
   if (display)
      XCloseDisplay(display);
   ASSERT_TRUE(recorded);
   const gif_structure g = walk_gif(gif());
   EXPECT_TRUE(g.complete);
   EXPECT_GE(g.delays.size(), 25u);
}

INSTANTIATE_TEST_SUITE_P(Setups, UsersScreen,
                         testing::Values(users_screen_case{"DriverInAllegroCfg",
                                                           "[graphics]\\ngfx_card = XWIN\\n",
                                                           false},
                                         users_screen_case{"WindowToDrawInto", nullptr, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// An own image and words: the first frame is the picture the picture tool
// makes of them, rows repeated to 4:3, at the size asked for.
struct first_frame_case {
   const char *name;
   std::vector<std::string> burn; // what is recorded; "logo.png" is made by the test
   int width, height;
};

void PrintTo(const first_frame_case &c, std::ostream *os) { *os << c.name; }

class FirstFrame : public Recording, public testing::WithParamInterface<first_frame_case> {};

TEST_P(FirstFrame, HoldsThePictureOfWhatIsBurnt) {
   const first_frame_case &c = GetParam();
   int status;
   const std::string drawn = shell("convert -size 640x400 xc:black -fill white -draw "
                                   "'circle 320,200 320,60' " +
                                       in_quotes(user.file("logo.png")) + " 2>&1",
                                   &status);
   ASSERT_EQ(status, 0) << drawn;
   const std::vector<std::string> tool_args =
       c.burn[0] == "--text" ? std::vector<std::string>{"--text", c.burn[1]}
                             : std::vector<std::string>{"--convert", user.file(c.burn[0])};
   scratch_dir made;
   const std::string made_out =
       shell("'" FLAME_PICTURES_TOOL "' " + in_quotes(tool_args[0]) + " " +
                 in_quotes(tool_args[1]) + " " + in_quotes(made.file("picture.pcx")) + " 2>&1",
             &status);
   ASSERT_EQ(status, 0) << made_out;
   const std::vector<int> picture = heat_of_picture(made.file("picture.pcx"));
   ASSERT_EQ(picture.size(), 320u * 200);

   std::vector<std::string> args{"--seconds", "1"};
   if (c.width != 320)
      args.insert(args.end(), {"--size", std::to_string(c.width) + "x" + std::to_string(c.height)});
   args.insert(args.end(), c.burn.begin(), c.burn.end());
   ASSERT_TRUE(record(args));
   const gif_structure g = walk_gif(gif());
   ASSERT_TRUE(g.complete);
   EXPECT_EQ(g.width, c.width);
   EXPECT_EQ(g.height, c.height);
   const decoded frames = decode(gif(), 1);
   ASSERT_EQ(frames.frames.size(), 1u);
   ASSERT_EQ(frames.frames[0].size(), size_t(3) * c.width * c.height);
   // At a larger size each picture pixel is a block: its column under the centre too.
   rgb_frame narrowed;
   for (int row = 0; row < c.height; row++)
      for (int x = 0; x < picture_w; x++) {
         const int column = static_cast<int>((x + 0.5) * c.width / picture_w);
         const uint8_t *p = &frames.frames[0][3 * (static_cast<size_t>(row) * c.width + column)];
         narrowed.insert(narrowed.end(), p, p + 3);
      }
   EXPECT_EQ(differing(narrowed, picture, c.height), 0);
   int hot = 0;
   for (int v : picture)
      hot += v > 200;
   EXPECT_GT(hot, 1000) << "the picture has something hot to burn";
}

INSTANTIATE_TEST_SUITE_P(Burnt, FirstFrame,
                         testing::Values(first_frame_case{"OwnImage", {"logo.png"}, 320, 240},
                                         first_frame_case{"Words", {"--text", "HELLO"}, 320, 240},
                                         first_frame_case{
                                             "ImageAt640x480", {"logo.png"}, 640, 480}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Refused before anything starts -------------------------------------------------

struct refusal_case {
   const char *name;
   std::vector<std::string> args; // "OUT" is the user's fire.gif
   std::string says;              // the one line, or its start when it ends in "..."
   bool without_xvfb = false;     // PATH holds everything but Xvfb
   bool foreign_xvfb = false;     // every Xvfb started reports the test's own display
};

void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class Refusal : public Recording, public testing::WithParamInterface<refusal_case> {};

std::string bad_seconds(const char *given) {
   return std::string(
              "flame-demo: --seconds takes a whole number of seconds from 1 to 3600, not \"") +
          given + "\"";
}

std::string bad_size(const char *given) {
   return std::string("flame-demo: --size takes a 4:3 size from 320x240 to 1280x960 (640x480, "
                      "say), not \"") +
          given + "\"";
}

const refusal_case refusals[] = {
    {"NoSuchFolder",
     {"--record", "missing/fire.gif"},
     "flame-demo: cannot record into \"missing/fire.gif\": there is no folder \"missing\""},
    {"FolderNotWritable",
     {"--record", "/proc/fire.gif"},
     "flame-demo: cannot record into \"/proc/fire.gif\": the folder \"/proc\" cannot be written"},
    {"OutputIsAFolder", {"--record", "."}, "flame-demo: cannot record into \".\": it is a folder"},
    {"ZeroSeconds", {"--record", "OUT", "--seconds", "0"}, bad_seconds("0")},
    {"FractionOfASecond", {"--record", "OUT", "--seconds", "2.5"}, bad_seconds("2.5")},
    {"NegativeSeconds", {"--record", "OUT", "--seconds", "-3"}, bad_seconds("-3")},
    {"TooManySeconds", {"--record", "OUT", "--seconds", "3601"}, bad_seconds("3601")},
    {"SecondsInWords", {"--record", "OUT", "--seconds", "six"}, bad_seconds("six")},
    {"SizeNot4To3", {"--record", "OUT", "--size", "640x400"}, bad_size("640x400")},
    {"SizeTooSmall", {"--record", "OUT", "--size", "160x120"}, bad_size("160x120")},
    {"SizeTooLarge", {"--record", "OUT", "--size", "1600x1200"}, bad_size("1600x1200")},
    {"SizeNotASize", {"--record", "OUT", "--size", "large"}, bad_size("large")},
    {"ImageMissing",
     {"--record", "OUT", "nothing.png"},
     "flame-demo: cannot read \"nothing.png\": ..."},
    {"ImageNotAnImage",
     {"--record", "OUT", "notes.png"},
     "flame-demo: cannot read \"notes.png\": ..."},
    {"NoXvfbInstalled",
     {"--record", "OUT"},
     "flame-demo: cannot record: there is no X server to record on (install the package xvfb)",
     true},
    {"AServerItDidNotStart",
     {"--record", "OUT"},
     "flame-demo: Xvfb did not start a display of its own",
     false,
     true},
};

// A folder of links to every program on the PATH but Xvfb.
void link_all_but_xvfb(const std::string &dir) {
   const char *path = getenv("PATH");
   std::istringstream folders(path ? path : "/usr/bin:/bin");
   for (std::string folder; std::getline(folders, folder, ':');) {
      DIR *d = opendir(folder.c_str());
      if (!d)
         continue;
      while (dirent *e = readdir(d)) {
         const std::string name = e->d_name;
         if (name == "." || name == ".." || name == "Xvfb")
            continue;
         symlink((folder + "/" + name).c_str(), (dir + "/" + name).c_str());
      }
      closedir(d);
   }
}

TEST_P(Refusal, SaysWhyInOneLineAndLeavesNothing) {
   const refusal_case &c = GetParam();
   const std::string &wanted = c.says;
   shell("echo 'not a picture' > " + in_quotes(user.file("notes.png")));
   std::vector<std::string> args = c.args;
   for (std::string &a : args)
      if (a == "OUT")
         a = "fire.gif";
   scratch_dir programs;
   std::vector<std::string> environment;
   if (c.without_xvfb) {
      link_all_but_xvfb(programs.path);
      environment.push_back("PATH=" + programs.path);
   }
   if (c.foreign_xvfb) {
      write_xvfb_reporting(programs.path, getenv("DISPLAY"));
      environment.push_back("PATH=" + programs.path + ":" + getenv("PATH"));
   }
   window_watch watch;
   const started_command l =
       launch(args, user.path, temporary.path, logs.file("output"), environment);
   const exit_result r = wait_for_end(l);
   const std::string out = l.output();
   EXPECT_TRUE(r.exited) << "signal " << r.signal;
   EXPECT_EQ(r.status, 1) << out;
   EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
   const size_t dots = wanted.rfind("...");
   if (dots != std::string::npos && dots + 3 == wanted.size())
      EXPECT_EQ(out.substr(0, dots), wanted.substr(0, dots)) << out;
   else
      EXPECT_EQ(out, wanted + "\n");
   EXPECT_EQ(shell("cd " + in_quotes(user.path) + " && ls -A | grep -v -x -e notes.png"), "");
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "") << "left in TMPDIR";
   EXPECT_EQ(listed(processes_naming(temporary.path)), "") << "left running";
   EXPECT_EQ(watch.windows_seen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Recordings, Refusal, testing::ValuesIn(refusals),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- A user's files are never replaced unasked ---------------------------------------

// Every file under `dir` with its bytes, and every folder: what must not change.
std::string contents_of(const std::string &dir) {
   return shell("cd " + in_quotes(dir) + " && find . -printf '%y %p\\n' | sort && " +
                "find . -type f -exec md5sum {} + | sort");
}

struct kept_case {
   const char *name;
   std::vector<std::string> args; // after --record
   std::string says;
};

void PrintTo(const kept_case &c, std::ostream *os) { *os << c.name; }

class KeptOutput : public Recording, public testing::WithParamInterface<kept_case> {};

TEST_P(KeptOutput, IsRefusedInOneLineAndStaysByteForByte) {
   const kept_case &c = GetParam();
   int status;
   const std::string made =
       shell("cd " + in_quotes(user.path) +
                 " && convert -size 64x40 xc:red photo.png && printf 'GIF89a mine' > fire.gif &&"
                 " mkdir movie.mp4 && printf 'in the folder' > movie.mp4/notes 2>&1",
             &status);
   ASSERT_EQ(status, 0) << made;
   const std::string before = contents_of(user.path);
   std::vector<std::string> args{"--record"};
   args.insert(args.end(), c.args.begin(), c.args.end());
   const started_command l = launch(args, user.path, temporary.path, logs.file("output"));
   const exit_result r = wait_for_end(l);
   EXPECT_TRUE(r.exited && r.status == 1) << "status " << r.status << ": " << l.output();
   EXPECT_EQ(l.output(), c.says + "\n");
   EXPECT_EQ(contents_of(user.path), before);
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "") << "left in TMPDIR";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, KeptOutput,
    testing::Values(
        kept_case{"AnImage",
                  {"photo.png"},
                  "flame-demo: cannot record into \"photo.png\": name it .gif, .webp, .mp4 or "
                  ".webm, the format it is written in"},
        kept_case{"AnImageForced",
                  {"photo.png", "--force"},
                  "flame-demo: cannot record into \"photo.png\": name it .gif, .webp, .mp4 or "
                  ".webm, the format it is written in"},
        kept_case{"AGif",
                  {"fire.gif"},
                  "flame-demo: cannot record into \"fire.gif\": it exists (--force replaces it)"},
        kept_case{"UnknownExtension",
                  {"out.xyz"},
                  "flame-demo: cannot record into \"out.xyz\": name it .gif, .webp, .mp4 or "
                  ".webm, the format it is written in"},
        kept_case{"AFolder",
                  {"movie.mp4", "--force"},
                  "flame-demo: cannot record into \"movie.mp4\": it is a folder"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Recording, ForceReplacesTheGif) {
   shell("printf 'GIF89a mine' > " + in_quotes(gif()));
   ASSERT_TRUE(record({"--seconds", "1", "--force"}));
   const gif_structure g = walk_gif(gif());
   EXPECT_TRUE(g.complete);
   EXPECT_GE(g.delays.size(), 25u);
}

// ./record's first name is the output: an image given there (or alone) is refused.
TEST_F(Recording, RecordScriptLeavesAnImageGivenAsTheOutput) {
   int status;
   shell("convert -size 64x40 xc:red " + in_quotes(user.file("logo.png")), &status);
   ASSERT_EQ(status, 0);
   const std::string before = contents_of(user.path);
   for (const std::string args : {"2 logo.png", "logo.png", "logo.png fire.gif"}) {
      const std::string said =
          shell("cd " + in_quotes(user.path) + " && FLAME_BUILD_DIR='" + FLAME_PICTURES_DIR +
                    "' '" + FLAME_SOURCE_DIR + "/record' " + args + " 2>&1",
                &status);
      EXPECT_NE(status, 0) << args << ": " << said;
      EXPECT_EQ(said.substr(0, said.find('\n')),
                "flame-demo: cannot record into \"" + args.substr(0, args.find(' ')) +
                    "\": name it .gif, .webp, .mp4 or .webm, the format it is written in")
          << args;
      EXPECT_EQ(contents_of(user.path), before) << args;
   }
}

// ---- Formats -------------------------------------------------------------------------

// The durations of an animated WebP's frames in milliseconds, read from its
// chunks (RIFF: a four-byte name, a little-endian length, the data padded to
// an even length; an ANMF frame's duration is the 24 bits after its place
// and size).
std::vector<int> webp_durations_ms(const std::string &path) {
   const std::string bytes = read_whole(path);
   std::vector<int> durations;
   for (size_t at = 12; at + 8 <= bytes.size();) {
      const auto byte = [&](size_t i) { return static_cast<uint32_t>(uint8_t(bytes[at + 4 + i])); };
      const uint32_t length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
      if (bytes.compare(at, 4, "ANMF") == 0 && length >= 16)
         durations.push_back(static_cast<int>(byte(16) | byte(17) << 8 | byte(18) << 16));
      at += 8 + length + (length & 1);
   }
   return durations;
}

size_t webp_frame_count(const std::string &path) { return webp_durations_ms(path).size(); }

// A GIF and a WebP recorded side by side, started in the same second (the
// fire's seed is the clock): the WebP holds the GIF's frames, pixel for pixel,
// as long, and plays for ever, in fewer bytes. Both are read by gdk-pixbuf,
// the GIF by its own decoder, which knows nothing of WebP.
TEST_F(Recording, WebPHoldsTheGifsFramesPixelForPixel) {
   decoded gif_frames, webp_frames;
   gif_structure g;
   for (int attempt = 0; attempt < 3; attempt++) {
      shell("rm -f " + in_quotes(gif()) + " " + in_quotes(user.file("fire.webp")));
      const double started = now();
      const started_command a = launch({"--record", "fire.gif", "--seconds", "2"}, user.path,
                                       temporary.path, logs.file("gif"));
      const started_command b = launch({"--record", "fire.webp", "--seconds", "2"}, user.path,
                                       temporary.path, logs.file("webp"));
      const exit_result ra = wait_for_end(a), rb = wait_for_end(b);
      ASSERT_TRUE(ra.exited && ra.status == 0) << a.output();
      ASSERT_TRUE(rb.exited && rb.status == 0) << b.output();
      g = walk_gif(gif());
      ASSERT_TRUE(g.complete);
      gif_frames = decode(gif(), g.delays.size());
      webp_frames = decode(user.file("fire.webp"), webp_frame_count(user.file("fire.webp")));
      ASSERT_GE(webp_frames.frames.size(), 50u);
      // Seeded in different seconds, the fire differs from the first feed on.
      if (webp_frames.frames[20] == gif_frames.frames[20] || now() - started > 60)
         break;
   }
   // Both on the recording's own clock: 70 frames for the two seconds.
   const size_t frames = webp_frames.frames.size();
   ASSERT_EQ(frames, 70u);
   ASSERT_EQ(g.delays.size(), 70u);
   for (size_t i = 0; i < frames; i++)
      ASSERT_TRUE(webp_frames.frames[i] == gif_frames.frames[i]) << "frame " << i;
   EXPECT_TRUE(webp_frames.loops) << "plays for ever";
   // Each frame its 35th of a second in whole milliseconds, together the two
   // seconds, as the file says them.
   int total_ms = 0;
   for (int ms : webp_durations_ms(user.file("fire.webp"))) {
      EXPECT_TRUE(ms == 28 || ms == 29) << ms;
      total_ms += ms;
   }
   EXPECT_EQ(total_ms, 2000);
   EXPECT_LE(read_whole(user.file("fire.webp")).size(), read_whole(gif()).size() * 3 / 4);
}

// A video's streams as ffprobe reports them, key=value lines.
std::string probed(const std::string &path) {
   return shell("ffprobe -v error -count_frames -select_streams v -show_entries "
                "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames:"
                "format=duration -of default=noprint_wrappers=1 " +
                in_quotes(path) + " 2>&1");
}

std::string entry(const std::string &probe, const std::string &key) {
   const size_t at = probe.find(key + "=");
   if (at == std::string::npos)
      return "";
   const size_t from = at + key.size() + 1;
   return probe.substr(from, probe.find('\n', from) - from);
}

// A video's first frame in RGB, decoded by ffmpeg.
rgb_frame first_frame_of(const std::string &video, const std::string &scratch) {
   shell("ffmpeg -v error -i " + in_quotes(video) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -y " +
         in_quotes(scratch));
   const std::string bytes = read_whole(scratch);
   return rgb_frame(bytes.begin(), bytes.end());
}

// The mean difference per channel between `frame` (w wide) and a picture of
// heats enlarged into columns left..left+pw-1, nearest neighbour.
double mean_difference(const rgb_frame &frame, int w, int h, int left, int pw,
                       const std::vector<int> &heat) {
   double sum = 0;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < pw; x++) {
         const int px = static_cast<int>((x + 0.5) * picture_w / pw);
         const fire_colour c = fire_on_screen(heat[picture_row(y, h) * picture_w + px]);
         const uint8_t *p = &frame[3 * (static_cast<size_t>(y) * w + left + x)];
         sum += abs(p[0] - c.r) + abs(p[1] - c.g) + abs(p[2] - c.b);
      }
   return sum / (3.0 * h * pw);
}

struct video_case {
   const char *name;
   const char *out, *codec;
};

void PrintTo(const video_case &c, std::ostream *os) { *os << c.name; }

class Video : public Recording, public testing::WithParamInterface<video_case> {};

// Read back by ffprobe and ffmpeg: the codec, the size, the demo's 35 frames a
// second for the length asked, every frame decoded without error, within 0.25
// MB a second, and the first frame the stock picture, enlarged.
TEST_P(Video, IsTheDemosFramesAtItsPace) {
   const video_case &c = GetParam();
   ASSERT_TRUE(record({"--seconds", "2", "--size", "640x480"}, {}, c.out));
   const std::string video = user.file(c.out), probe = probed(video);
   EXPECT_EQ(entry(probe, "codec_name"), c.codec) << probe;
   EXPECT_EQ(entry(probe, "width"), "640") << probe;
   EXPECT_EQ(entry(probe, "height"), "480") << probe;
   EXPECT_EQ(entry(probe, "pix_fmt"), "yuv420p") << probe;
   EXPECT_EQ(entry(probe, "r_frame_rate"), "35/1") << probe;
   EXPECT_NEAR(atof(entry(probe, "duration").c_str()), 2, 0.1) << probe;
   EXPECT_EQ(entry(probe, "nb_read_frames"), "70") << probe;
   EXPECT_EQ(shell("ffmpeg -v error -i " + in_quotes(video) + " -f null - 2>&1"), "");
   EXPECT_LE(read_whole(video).size(), 2 * 250000u);
   const rgb_frame first = first_frame_of(video, user.file("first.rgb"));
   ASSERT_EQ(first.size(), 640u * 480 * 3);
   const std::vector<int> stock = heat_of_picture(FLAME_PICTURES_DIR "/test.pcx");
   ASSERT_EQ(stock.size(), 320u * 200);
   EXPECT_LT(mean_difference(first, 640, 480, 0, 640, stock), 6);
}

INSTANTIATE_TEST_SUITE_P(Formats, Video,
                         testing::Values(video_case{"Mp4", "fire.mp4", "h264"},
                                         video_case{"WebM", "fire.webm", "vp9"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Every frame of a video, decoded by ffmpeg into RGB at w x h.
std::vector<rgb_frame> frames_of(const std::string &video, const std::string &scratch, int w,
                                 int h) {
   shell("ffmpeg -v error -i " + in_quotes(video) + " -f rawvideo -pix_fmt rgb24 -y " +
         in_quotes(scratch));
   const std::string bytes = read_whole(scratch);
   const size_t size = static_cast<size_t>(w) * h * 3;
   std::vector<rgb_frame> frames;
   for (size_t at = 0; at + size <= bytes.size(); at += size)
      frames.emplace_back(bytes.begin() + static_cast<long>(at),
                          bytes.begin() + static_cast<long>(at + size));
   return frames;
}

double mean_rgb_difference(const rgb_frame &a, const rgb_frame &b) {
   double sum = 0;
   for (size_t i = 0; i < a.size() && i < b.size(); i++)
      sum += abs(a[i] - b[i]);
   return sum / static_cast<double>(a.size());
}

// Four seconds of video, which a machine of four cores or more encodes in
// chunks by several encoders at once and joins: recorded in the same second
// as a GIF, seeded alike, every frame of the video (320x240, where the colour
// samples are two pixels wide) is near the GIF's frame of
// the same number, and (lossy as it is, and nearly alike as cooling frames
// are) nearer to it than to the frames beside it nearly everywhere; a frame
// lost or repeated where two chunks meet would put half of them nearer to a
// neighbour.
TEST_P(Video, HoldsTheGifsFramesInOrder) {
   const video_case &c = GetParam();
   std::vector<rgb_frame> video;
   decoded gif_frames;
   for (int attempt = 0; attempt < 3; attempt++) {
      const std::vector<std::string> length{"--seconds", "4"};
      std::vector<std::string> a{"--record", "fire.gif"}, b{"--record", c.out};
      a.insert(a.end(), length.begin(), length.end());
      b.insert(b.end(), length.begin(), length.end());
      shell("rm -f " + in_quotes(gif()) + " " + in_quotes(user.file(c.out)));
      const started_command ga = launch(a, user.path, temporary.path, logs.file("gif"));
      const started_command vb = launch(b, user.path, temporary.path, logs.file("video"));
      const exit_result ra = wait_for_end(ga), rb = wait_for_end(vb);
      ASSERT_TRUE(ra.exited && ra.status == 0) << ga.output();
      ASSERT_TRUE(rb.exited && rb.status == 0) << vb.output();
      gif_frames = decode(gif(), 140);
      video = frames_of(user.file(c.out), user.file("frames.rgb"), 320, 240);
      ASSERT_EQ(video.size(), 140u);
      ASSERT_EQ(gif_frames.frames.size(), 140u);
      // Seeded in different seconds, the fire differs from the first feed on.
      if (mean_rgb_difference(video[139], gif_frames.frames[139]) < 12)
         break;
   }
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "") << "chunks left";
   int nearest = 0;
   for (size_t i = 0; i < video.size(); i++) {
      const double same = mean_rgb_difference(video[i], gif_frames.frames[i]);
      EXPECT_LT(same, 12) << "frame " << i;
      bool nearer = true;
      for (size_t other : {i - 1, i + 1})
         nearer = nearer && (other >= video.size() ||
                             same < mean_rgb_difference(video[i], gif_frames.frames[other]));
      nearest += nearer;
   }
   EXPECT_GE(nearest, 126) << "of 140 frames nearest to the GIF's of the same number";
}

// At 1920x1080 the 4:3 picture fills the height, 1440 wide from column 240,
// between black bars: a picture white at its sides makes its edges plain (black
// bands above and below keep its border from being one colour, so it burns
// by brightness).
TEST_F(Recording, WideVideoHasThePictureBetweenBlackBars) {
   int status;
   const std::string drawn =
       shell("convert -size 640x400 xc:white -fill black -draw 'rectangle 0,0 639,59' "
             "-draw 'rectangle 0,340 639,399' -draw 'circle 320,200 320,120' " +
                 in_quotes(user.file("logo.png")) + " 2>&1",
             &status);
   ASSERT_EQ(status, 0) << drawn;
   ASSERT_TRUE(record({"--seconds", "1", "--size", "1920x1080", "logo.png"}, {}, "wide.mp4"));
   const std::string probe = probed(user.file("wide.mp4"));
   EXPECT_EQ(entry(probe, "width"), "1920") << probe;
   EXPECT_EQ(entry(probe, "height"), "1080") << probe;
   const rgb_frame first = first_frame_of(user.file("wide.mp4"), user.file("first.rgb"));
   ASSERT_EQ(first.size(), 1920u * 1080 * 3);
   // The picture's own columns hold the picture; the bars, a few columns off
   // its edge (where the encoder's blocks blur), are black.
   scratch_dir made;
   shell("'" FLAME_PICTURES_TOOL "' --convert " + in_quotes(user.file("logo.png")) + " " +
         in_quotes(made.file("picture.pcx")));
   const std::vector<int> picture = heat_of_picture(made.file("picture.pcx"));
   ASSERT_EQ(picture.size(), 320u * 200);
   EXPECT_LT(mean_difference(first, 1920, 1080, 240, 1440, picture), 6);
   int brightest_bar = 0;
   for (int y = 0; y < 1080; y++)
      for (int x : {0, 100, 235, 1684, 1800, 1919})
         for (int k = 0; k < 3; k++)
            brightest_bar = std::max<int>(brightest_bar, first[3 * (y * 1920 + x) + k]);
   EXPECT_LE(brightest_bar, 16);
   // The picture's white reaches the image's edges: 1.6 times as wide as
   // tall, it takes 205 of the 320 columns from column 57, in the rows above
   // the floor; its row 53 is the video's row 289, column 59 its column 505.
   // (White over most of it, it would be brighter than the stock title white
   // hot: it burns at the dim heat, dark red, about 56 of red.)
   for (int x : {505, 1414})
      EXPECT_GT(first[3 * (289 * 1920 + x)], 40) << "column " << x;
}

// An encoder that stops taking frames, never takes them or never completes
// the video: the recording fails in one line that names it, at once, and
// leaves nothing, rather than slow the demo or lose frames (or wait for ever
// at the end). The ffmpeg on the PATH is a script of the test's.
struct encoder_case {
   const char *name;
   const char *script;
   std::string says;
   const char *seconds = "30"; // the recording's length
   double within = 20;         // seconds the failure may take
};

void PrintTo(const encoder_case &c, std::ostream *os) { *os << c.name; }

class FailingEncoder : public Recording, public testing::WithParamInterface<encoder_case> {};

TEST_P(FailingEncoder, FailsTheRecordingInOneLine) {
   const encoder_case &c = GetParam();
   scratch_dir programs;
   shell("printf '#!/bin/sh\\n%s\\n' " + in_quotes(c.script) + " > " +
         in_quotes(programs.file("ffmpeg")) + " && chmod +x " + in_quotes(programs.file("ffmpeg")));
   const double started = now();
   const started_command l = launch(
       {"--record", "fire.mp4", "--seconds", c.seconds, "--size", "640x480"}, user.path,
       temporary.path, logs.file("output"), {"PATH=" + programs.path + ":" + getenv("PATH")});
   const exit_result r = wait_for_end(l);
   EXPECT_TRUE(r.exited && r.status == 1) << "status " << r.status << ": " << l.output();
   EXPECT_EQ(l.output(), c.says + "\n");
   EXPECT_LT(now() - started, c.within) << "the demo waited for its encoder";
   EXPECT_EQ(shell("ls -A " + in_quotes(user.path)), "");
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "") << "left in TMPDIR";
   EXPECT_EQ(listed(processes_naming(temporary.path)), "") << "left running";
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, FailingEncoder,
    testing::Values(encoder_case{"Stalls", "exec sleep 600",
                                 "Fatal error: the recording failed: ffmpeg hangs: it has taken "
                                 "nothing for over a second"},
                    encoder_case{"Fails", "echo \"Unknown encoder here\" >&2; exit 1",
                                 "Fatal error: the recording failed: ffmpeg stopped taking frames "
                                 "(ffmpeg: Unknown encoder here)"},
                    encoder_case{"HangsAtTheEnd", "cat >/dev/null; exec sleep 600",
                                 "Fatal error: the recording failed: ffmpeg hangs: it did nothing "
                                 "for 10 s after the last frame instead of completing the video",
                                 "2", 30}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Stopped while recording -----------------------------------------------------

// Ctrl+C or Ctrl+\\ in a terminal (SIGINT or SIGQUIT to the whole process
// group), SIGTERM or SIGHUP to the command: the recording so far is
// delivered, complete, with status 0, and nothing is left. A video's encoder,
// a process of its own, completes it too.
struct stop_case {
   const char *name;
   int signal;
   bool whole_group;
   const char *out = "fire.gif";
   const char *grown = "+100k"; // the file's size once frames are written
};

void PrintTo(const stop_case &c, std::ostream *os) { *os << c.name; }

class Stopped : public Recording, public testing::WithParamInterface<stop_case> {};

TEST_P(Stopped, KeepsACompleteShorterRecordingAndLeavesNothing) {
   const stop_case &c = GetParam();
   // Ten minutes: far longer than the machine takes to record until the signal.
   const started_command l = launch({"--record", c.out, "--seconds", "600"}, user.path,
                                    temporary.path, logs.file("output"));
   // Until the recording has frames written: its file in the private folder grows.
   const double deadline = now() + 60;
   for (;; sleep_s(0.02)) {
      const std::string size = shell("find " + in_quotes(temporary.path) +
                                     " -name '*.part' -size " + c.grown + " 2>/dev/null");
      if (!size.empty())
         break;
      ASSERT_EQ(waitpid(l.pid, nullptr, WNOHANG), 0) << l.output();
      if (now() > deadline) {
         wait_for_end(l, 0);
         FAIL() << "the recording never started: " << l.output();
      }
   }
   const double stopped = now();
   kill(c.whole_group ? -l.pid : l.pid, c.signal);
   const exit_result r = wait_for_end(l);
   EXPECT_TRUE(r.exited && r.status == 0)
       << "status " << r.status << ", signal " << r.signal << ": " << l.output();
   EXPECT_LT(now() - stopped, 10) << "ended at once";
   EXPECT_EQ(l.output(), "Wrote " + std::string(c.out) + "\n");
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "") << "left in TMPDIR";
   EXPECT_EQ(listed(processes_naming(temporary.path)), "") << "left running";
   EXPECT_EQ(shell("cd " + in_quotes(user.path) + " && ls -A"), std::string(c.out) + "\n");
   if (std::string(c.out) != "fire.gif") {
      const std::string video = user.file(c.out), probe = probed(video);
      EXPECT_EQ(shell("ffmpeg -v error -i " + in_quotes(video) + " -f null - 2>&1"), "");
      EXPECT_GE(atoi(entry(probe, "nb_read_frames").c_str()), 3) << probe;
      EXPECT_LT(atof(entry(probe, "duration").c_str()), 600) << "shorter than asked: " << probe;
      return;
   }
   const gif_structure g = walk_gif(gif());
   ASSERT_TRUE(g.complete);
   ASSERT_GE(g.delays.size(), 3u);
   EXPECT_LT(g.delays.size(), 600u * 35) << "shorter than asked";
   const decoded frames = decode(gif(), g.delays.size());
   EXPECT_EQ(frames.frames.size(), g.delays.size());
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopped,
                         testing::Values(stop_case{"CtrlC", SIGINT, true},
                                         stop_case{"CtrlBackslash", SIGQUIT, true},
                                         stop_case{"Sigterm", SIGTERM, false},
                                         stop_case{"Sighup", SIGHUP, false},
                                         stop_case{"CtrlCVideo", SIGINT, true, "fire.mp4", "+20k"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
