// The demo's window on today's screens: it opens large at 4:3, follows resizing
// with black bars, toggles fullscreen on F11 and Alt+Enter, and shows the fire
// palette's colours at every screen depth. Each test runs the real binary on a
// private Xvfb of its own size and depth, bare or under a real window manager.
#include "support/bitmaps.h"
#include "support/demo_probe.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "support/windows.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <numeric>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A private X server of the given WIDTHxHEIGHTxDEPTH, with openbox on it when asked.
class desktop {
 public:
   desktop(const char *screen, bool window_manager, const std::vector<std::string> &options = {}) {
      xvfb_ = start_private_xvfb(&display_, screen, options);
      if (xvfb_ <= 0 || !window_manager)
         return;
      wm_ = start_openbox();
      // Ready once it frames a new window: it names its check window on the
      // root before it handles windows, and a window mapped in between can be
      // lost (the library then waits for ever for its window to show).
      wm_ready_ = eventually([] { return window_manager_frames_a_window(); });
   }
   ~desktop() {
      if (wm_ > 0) {
         kill(wm_, SIGTERM);
         waitpid(wm_, nullptr, 0);
      }
      stop_private_xvfb(xvfb_);
   }
   bool ready() const { return xvfb_ > 0 && (wm_ <= 0 || wm_ready_); }
   const std::string &display() const { return display_; }
   // Kills the X server at once, as a crash or the end of a session does.
   void kill_server() {
      kill(xvfb_, SIGKILL);
      waitpid(xvfb_, nullptr, 0);
      xvfb_ = -1;
   }

 private:
   pid_t xvfb_ = -1, wm_ = -1;
   bool wm_ready_ = false;
   std::string display_;
};

struct geometry {
   int w = 0, h = 0;
   bool operator==(const geometry &o) const { return w == o.w && h == o.h; }
};

geometry window_size(const std::string &window) {
   geometry g;
   const std::string out = shell("xdotool getwindowgeometry " + window + " 2>/dev/null");
   const auto at = out.find("Geometry: ");
   if (at != std::string::npos)
      sscanf(out.c_str() + at, "Geometry: %dx%d", &g.w, &g.h);
   return g;
}

picture_area shown_area(const std::string &window) {
   int w, h;
   const auto shot = screenshot(window, &w, &h);
   return find_picture(shot, w, h);
}

std::string describe(const picture_area &a) {
   return std::to_string(a.w) + "x" + std::to_string(a.h) + "+" + std::to_string(a.x) + "+" +
          std::to_string(a.y);
}

// Waits for the window to be w x h and to show the picture at `expected`.
void expect_layout(const std::string &window, geometry size, picture_area expected) {
   picture_area seen;
   const bool ok = eventually([&] {
      seen = shown_area(window);
      return window_size(window) == size && seen.x == expected.x && seen.y == expected.y &&
             seen.w == expected.w && seen.h == expected.h;
   });
   EXPECT_TRUE(ok) << "window " << window_size(window).w << "x" << window_size(window).h
                   << ", picture " << describe(seen) << ", expected " << size.w << "x" << size.h
                   << " with the picture at " << describe(expected);
}

// The demo on a desktop of its own, started with the built pictures.
class desktop_demo {
 public:
   desktop_demo(const char *screen, bool window_manager,
                const std::vector<std::string> &environment = {},
                const std::vector<std::string> &server_options = {})
       : desktop_(screen, window_manager, server_options) {
      if (!desktop_.ready()) {
         problem_ = std::string("Xvfb or openbox did not start on ") + screen;
         return;
      }
      dir_.add_built_pictures();
      demo_.emplace(dir_.path, desktop_.display().c_str(), environment);
      window_ = demo_->wait_for_window();
      if (window_.empty())
         problem_ = "no window: " + demo_->error_output();
   }
   // What went wrong on the way to the window; empty once it is up.
   const std::string &problem() const { return problem_; }
   const std::string &display() const { return desktop_.display(); }
   const std::string &window() const { return window_; }
   demo_run &demo() { return *demo_; }
   // Holds Esc until the demo ends; expects a clean end.
   void end_with_esc() {
      demo_->key_down(window_, "Escape");
      const exit_result r = demo_->wait_exit(10);
      demo_->key_up("Escape");
      EXPECT_TRUE(r.exited) << "signal " << r.signal;
      EXPECT_EQ(r.status, 0);
      window_.clear();
   }

 private:
   desktop desktop_;
   scratch_dir dir_;
   std::optional<demo_run> demo_;
   std::string window_, problem_;
};

// Bare or under openbox; scaled by the X server, or by the demo (as on
// servers without XRender or 8-bit screens).
struct large_window_case {
   bool window_manager;
   bool scaled_by_the_demo;
};

class LargeWindow : public testing::TestWithParam<large_window_case> {
 protected:
   void SetUp() override {
      run.emplace("1920x1080x24", GetParam().window_manager,
                  GetParam().scaled_by_the_demo
                      ? std::vector<std::string>{"FLAME_DEMO_SCALING=client"}
                      : std::vector<std::string>{});
      ASSERT_EQ(run->problem(), "");
      window = run->window();
      demo = &run->demo();
   }
   void TearDown() override {
      if (run && !run->window().empty())
         run->end_with_esc();
   }
   void press(const char *keys) {
      shell("xdotool mousemove --window " + window + " 400 300 key --clearmodifiers " + keys);
   }

   std::optional<desktop_demo> run;
   std::string window;
   demo_run *demo = nullptr;
};

// 1920x1080: 90 % of the height in 4:3, rounded to 40x30 steps.
const geometry opening{1280, 960};
const picture_area filling_opening{0, 0, 1280, 960};

TEST_P(LargeWindow, OpensLargeAt4To3AndTheBarsFollowResizing) {
   expect_layout(window, opening, filling_opening);
   struct resize {
      geometry size;
      picture_area picture;
   };
   for (const resize &r : {resize{{1000, 500}, {166, 0, 667, 500}}, // bars left and right
                           resize{{600, 700}, {0, 125, 600, 450}},  // bars above and below
                           resize{{1283, 977}, {0, 7, 1283, 962}},  // not a whole multiple
                           resize{{320, 240}, {0, 0, 320, 240}}}) {
      SCOPED_TRACE(std::to_string(r.size.w) + "x" + std::to_string(r.size.h));
      shell("xdotool windowsize " + window + " " + std::to_string(r.size.w) + " " +
            std::to_string(r.size.h));
      expect_layout(window, r.size, r.picture);
      ASSERT_EQ(kill(demo->pid(), 0), 0) << "the demo died";
   }
}

TEST_P(LargeWindow, F11AndAltEnterToggleFullscreen) {
   expect_layout(window, opening, filling_opening);
   for (const char *keys : {"F11", "alt+Return"}) {
      SCOPED_TRACE(keys);
      press(keys);
      expect_layout(window, {1920, 1080}, {240, 0, 1440, 1080});
      press(keys);
      expect_layout(window, opening, filling_opening);
   }
   // Esc ends it from fullscreen too.
   press("F11");
   expect_layout(window, {1920, 1080}, {240, 0, 1440, 1080});
   run->end_with_esc();
}

// Fed on every frame, the top of the picture (which only the title and fed
// flames reach) burns white. Single frames vary widely, so the test goes by the
// mean of the last 20 looks at the top quarter: measured 18-27 % white-hot fed,
// 0-8.5 % unfed once the title is gone.
TEST_P(LargeWindow, SpaceFeedsTheFireInTheLargeWindow) {
   expect_layout(window, opening, filling_opening);
   std::deque<double> looks;
   auto mean_white_top = [&] {
      int w, h;
      const auto shot = screenshot(window, &w, &h);
      const auto picture = picture_pixels(shot, w, h);
      int white = 0;
      for (size_t i = 0; i < picture.size() / 4; i += 3)
         white += picture[i] == 255 && picture[i + 1] == 255 && picture[i + 2] == 255;
      looks.push_back(100.0 * white / (320 * 50));
      if (looks.size() > 20)
         looks.pop_front();
      return looks.size() < 20 ? -1.0 : std::accumulate(looks.begin(), looks.end(), 0.0) / 20;
   };
   // First the title burns up through the top and is gone.
   ASSERT_TRUE(eventually(
       [&] {
          const double mean = mean_white_top();
          return mean >= 0 && mean < 8;
       },
       60))
       << "white-hot share of the top quarter, unfed: " << mean_white_top() << " %";
   looks.clear();
   demo->key_down(window, "space");
   EXPECT_TRUE(eventually([&] { return mean_white_top() > 13; }, 60))
       << "white-hot share of the top quarter, fed: " << mean_white_top() << " %";
   demo->key_up("space");
}

// What the screen shows where the window is, windows above it included.
picture_area seen_on_screen(int x, int y, int w, int h) {
   const std::string raw =
       shell("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
             std::to_string(x) + "+" + std::to_string(y) + " -depth 8 rgb:- 2>/dev/null");
   return find_picture(std::vector<unsigned char>(raw.begin(), raw.end()), w, h);
}

// A window that covered part of the picture and a bar goes away: the screen
// shows the picture and the black bar there again.
TEST_P(LargeWindow, ACoveredPartIsRedrawn) {
   shell("xdotool windowsize " + window + " 1000 500");
   expect_layout(window, {1000, 500}, {166, 0, 667, 500});
   Display *d = XOpenDisplay(nullptr);
   ASSERT_NE(d, nullptr);
   const Window root = DefaultRootWindow(d);
   Window child;
   int x, y;
   XTranslateCoordinates(d, std::stoul(window), root, 0, 0, &x, &y, &child);
   XSetWindowAttributes cover{};
   cover.override_redirect = True;
   cover.background_pixel = WhitePixel(d, DefaultScreen(d));
   const Window white = XCreateWindow(d, root, x, y, 300, 300, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &cover);
   XMapRaised(d, white);
   XSync(d, False);
   const picture_area whole{166, 0, 667, 500};
   auto shows = [&](const picture_area &want) {
      const picture_area a = seen_on_screen(x, y, 1000, 500);
      return a.x == want.x && a.y == want.y && a.w == want.w && a.h == want.h;
   };
   EXPECT_TRUE(eventually([&] { return shows({0, 0, 833, 500}); })) << "never covered";
   XDestroyWindow(d, white);
   XSync(d, False);
   EXPECT_TRUE(eventually([&] { return shows(whole); }))
       << describe(seen_on_screen(x, y, 1000, 500));
   XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, LargeWindow,
    testing::Values(large_window_case{false, false}, large_window_case{true, false},
                    large_window_case{false, true}, large_window_case{true, true}),
    [](const auto &info) {
       return std::string(info.param.window_manager ? "Openbox" : "BareServer") +
              (info.param.scaled_by_the_demo ? "_ScaledByTheDemo" : "");
    });

// About 90 % of the screen's height at 4:3, in steps of 40x30, the whole window on the screen.
struct opening_case {
   const char *screen;
   geometry window;
};

class OpeningSize : public testing::TestWithParam<opening_case> {};

TEST_P(OpeningSize, IsAsLargeAsFitsInNinetyPercentOfTheScreen) {
   desktop_demo run(GetParam().screen, false);
   ASSERT_EQ(run.problem(), "");
   const std::string &window = run.window();
   const geometry want = GetParam().window;
   expect_layout(window, want, {0, 0, want.w, want.h});
   const std::string where = shell("xdotool getwindowgeometry " + window);
   int x = -1, y = -1;
   sscanf(where.c_str() + where.find("Position: "), "Position: %d,%d", &x, &y);
   int screen_w = 0, screen_h = 0;
   sscanf(GetParam().screen, "%dx%d", &screen_w, &screen_h);
   EXPECT_EQ(x, (screen_w - want.w) / 2) << where;
   EXPECT_EQ(y, (screen_h - want.h) / 2) << where;
   run.end_with_esc();
}

INSTANTIATE_TEST_SUITE_P(Screens, OpeningSize,
                         testing::Values(opening_case{"1920x1080x24", {1280, 960}},
                                         opening_case{"1366x768x24", {920, 690}},
                                         opening_case{"3840x2160x24", {2560, 1920}},
                                         opening_case{"1024x1280x24", {920, 690}}),
                         [](const auto &info) {
                            std::string s = info.param.screen;
                            return "Screen" + s.substr(0, s.rfind('x'));
                         });

// The window manager's close (what its close button does) ends the demo like Esc.
TEST(WindowManager, ClosingTheWindowEndsTheDemo) {
   desktop_demo run("1920x1080x24", true);
   ASSERT_EQ(run.problem(), "");
   EXPECT_TRUE(eventually([&] { return window_size(run.window()) == opening; }));
   int status;
   shell("wmctrl -c flame-demo", &status);
   EXPECT_EQ(status, 0);
   const exit_result r = run.demo().wait_exit(10);
   EXPECT_TRUE(r.exited) << "signal " << r.signal;
   EXPECT_EQ(r.status, 0);
}

// Every pixel of the picture is a fire-palette colour as a screen of this many
// bits per channel shows it: within one step of the channel's precision.
bool near_fire_colour(const unsigned char *rgb, const int bits[3]) {
   for (int heat = 0; heat < 256; heat++) {
      const fire_colour c = fire_on_screen(heat);
      const int want[3] = {c.r, c.g, c.b};
      bool all = true;
      for (int i = 0; i < 3 && all; i++)
         all = std::abs(rgb[i] - want[i]) <= 256 >> bits[i];
      if (all)
         return true;
   }
   return false;
}

struct screen_depth {
   const char *screen;
   int bits[3];
   geometry window;
};

// Once the fire is up, the window shows many colours, every one the palette's
// at the screen's `bits` of red, green and blue.
void expect_fire_palette_colours(const std::string &window, const int (&bits)[3]) {
   std::vector<unsigned char> picture;
   int distinct = 0;
   // Once the fire is up, many colours show; every one must be the palette's.
   ASSERT_TRUE(eventually([&] {
      int w, h;
      const auto shot = screenshot(window, &w, &h);
      // Heat 0 is black on a 15- or 16-bit screen: the picture fills the window here.
      const picture_area whole{0, 0, w, h};
      picture = picture_pixels(shot, w, h, &whole);
      std::vector<bool> seen(1 << 24);
      distinct = 0;
      for (size_t i = 0; i < picture.size(); i += 3) {
         const int colour = picture[i] << 16 | picture[i + 1] << 8 | picture[i + 2];
         distinct += !seen[colour];
         seen[colour] = true;
      }
      return distinct >= 20;
   })) << distinct
       << " colours";
   for (size_t i = 0; i < picture.size(); i += 3)
      ASSERT_TRUE(near_fire_colour(&picture[i], bits))
          << "pixel " << i / 3 << ": " << int(picture[i]) << "," << int(picture[i + 1]) << ","
          << int(picture[i + 2]);
}

class Depth : public testing::TestWithParam<screen_depth> {};

TEST_P(Depth, ShowsTheFirePaletteColours) {
   desktop_demo run(GetParam().screen, false);
   ASSERT_EQ(run.problem(), "");
   const std::string &window = run.window();
   ASSERT_TRUE(eventually([&] { return window_size(window) == GetParam().window; }))
       << window_size(window).w << "x" << window_size(window).h;
   expect_fire_palette_colours(window, GetParam().bits);
   run.end_with_esc();
}

// 15, 16, 24 and 30 bits are true-colour screens, scaled by the X server; an
// 8-bit screen is PseudoColor, scaled by the demo with a colormap of its own.
INSTANTIATE_TEST_SUITE_P(Screens, Depth,
                         testing::Values(screen_depth{"1920x1080x15", {5, 5, 5}, {1280, 960}},
                                         screen_depth{"1920x1080x16", {5, 6, 5}, {1280, 960}},
                                         screen_depth{"1920x1080x24", {8, 8, 8}, {1280, 960}},
                                         screen_depth{"1920x1080x30", {8, 8, 8}, {1280, 960}},
                                         screen_depth{"1920x1080x8", {6, 6, 6}, {1280, 960}}),
                         [](const auto &info) {
                            std::string s = info.param.screen;
                            return "Depth" + s.substr(s.rfind('x') + 1);
                         });

// allegro.cfg naming the windowed driver gives the library's own window, unscaled.
TEST(AllegroCfg, NamingXwinGivesThe320x200Window) {
   scratch_dir config;
   shell("printf '[graphics]\\ngfx_card = XWIN\\n' > '" + config.file("allegro.cfg") + "'");
   desktop_demo run("1920x1080x24", false, {"ALLEGRO=" + config.path});
   ASSERT_EQ(run.problem(), "");
   const std::string &window = run.window();
   EXPECT_TRUE(eventually([&] { return shown_area(window).w == 320; }));
   EXPECT_EQ(window_size(window), (geometry{320, 200}));
   // The library's own size hints, which hold it at 320x200, are still in place.
   const std::string hints = shell("xprop -id " + window + " WM_NORMAL_HINTS");
   EXPECT_NE(hints.find("minimum size: 320 by 200"), std::string::npos) << hints;
   EXPECT_NE(hints.find("maximum size: 320 by 200"), std::string::npos) << hints;
   run.end_with_esc();
}

// The library's own window converts the palette itself: each of the 256 fire
// colours, from a picture holding every heat, is shown as the widening that
// the tests' screenshot checks use (and the measured table pins) gives.
TEST(AllegroCfg, TheLibrarysOwnWindowShowsEveryFireColourAsMeasured) {
   desktop screen("640x480x24", false);
   ASSERT_TRUE(screen.ready());
   scratch_dir dir, config;
   dir.add_built_pictures();
   start_library_without_display();
   bitmap_ptr every_heat = make_bitmap(320, 200, 0);
   for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++)
         every_heat->line[y][x] = static_cast<uint8_t>((x + 7 * y) % 256);
   save_picture(dir.file("test.pcx"), every_heat.get());
   shell("printf '[graphics]\\ngfx_card = XWIN\\n' > '" + config.file("allegro.cfg") + "'");
   // Stopped after the first retrace wait, which has sent the start-up
   // present to the server, before the next frame is drawn.
   demo_probe probe(dir.path);
   std::vector<std::string> environment = probe.environment("first_retrace");
   environment.push_back("ALLEGRO=" + config.path);
   demo_run demo(dir.path, screen.display().c_str(), environment);
   const std::string window = demo.wait_for_window();
   ASSERT_FALSE(window.empty()) << demo.error_output();
   ASSERT_TRUE(wait_until_stopped(demo.pid(), 60));
   int w = 0, h = 0;
   std::vector<unsigned char> rgb;
   ASSERT_TRUE(eventually([&] {
      rgb = screenshot(window, &w, &h);
      return rgb.size() == size_t(3 * 320 * 200) && rgb[0] != rgb[3 * 320 * 200 - 3];
   })) << "the first present never showed";
   kill(demo.pid(), SIGCONT);
   ASSERT_EQ(w, 320);
   ASSERT_EQ(h, 200);
   for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++) {
         const unsigned char *shown = &rgb[3 * (320 * y + x)];
         const int heat = every_heat->line[y][x];
         const fire_colour want = fire_on_screen(heat);
         ASSERT_EQ((std::array<int, 3>{shown[0], shown[1], shown[2]}),
                   (std::array<int, 3>{want.r, want.g, want.b}))
             << "heat " << heat << " at " << x << "," << y;
      }
   demo.key_down(window, "Escape");
   EXPECT_TRUE(demo.wait_exit(10).exited);
   demo.key_up("Escape");
}

// A server without shared memory (a remote display) takes each frame in the
// request itself: the large window still opens, burns in the palette's
// colours, and Esc still ends it.
TEST(NoSharedMemory, TheLargeWindowStillBurnsAndEndsOnEsc) {
   desktop_demo run("1920x1080x24", false, {}, {"-extension", "MIT-SHM"});
   ASSERT_EQ(run.problem(), "");
   ASSERT_EQ(shell("xdpyinfo -display " + run.display() + " | grep -c MIT-SHM"), "0\n")
       << "the server still offers shared memory";
   expect_layout(run.window(), opening, filling_opening);
   expect_fire_palette_colours(run.window(), {8, 8, 8});
   run.end_with_esc();
}

// The X server going away under the demo (the session ends, the server is
// killed) ends it at once with one line and status 1, in its own window and
// drawing into another program's, as a screen saver does.
class LostServer : public testing::TestWithParam<const char *> {};

TEST_P(LostServer, EndsTheDemoAtOnceWithOneLine) {
   desktop screen("800x600x24", false);
   ASSERT_TRUE(screen.ready());
   scratch_dir dir;
   dir.add_built_pictures();
   demo_probe probe(dir.path);
   std::vector<std::string> environment = probe.environment();
   if (GetParam()[0])
      dir.ask_demo(std::string("window ") + GetParam() + "\n");
   demo_run demo(dir.path, screen.display().c_str(), environment);
   ASSERT_TRUE(probe.wait_for_presents(20, demo.pid())) << demo.error_output();
   screen.kill_server();
   const exit_result r = demo.wait_exit(10);
   EXPECT_TRUE(r.exited) << (r.signal ? "ended by " + std::string(strsignal(r.signal))
                                      : "still running 10 s after its X server went away");
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(demo.error_output(),
             "Fatal error: lost the connection to the X server \"" + screen.display() + "\"\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, LostServer, testing::Values("", "root"), [](const auto &info) {
   return info.param[0] ? "DrawingIntoTheRootWindow" : "OwnWindow";
});

// Without XRender the server cannot scale: the demo scales the picture itself
// and the large window shows it, 4:3 and nearest neighbour, in the fire
// palette's colours: the first present is test.pcx, each pixel where a
// 320x200 picture's pixel centre falls.
TEST(NoXRender, TheLargeWindowShowsThePictureScaledByTheDemo) {
   desktop screen("1920x1080x24", false, {"-extension", "RENDER"});
   ASSERT_TRUE(screen.ready());
   ASSERT_EQ(shell("xdpyinfo -display " + screen.display() + " | grep -c RENDER"), "0\n")
       << "the server still offers XRender";
   scratch_dir dir;
   dir.add_built_pictures();
   demo_probe probe(dir.path);
   demo_run demo(dir.path, screen.display().c_str(), probe.environment("first_retrace"));
   const std::string window = demo.wait_for_window();
   ASSERT_FALSE(window.empty()) << demo.error_output();
   ASSERT_TRUE(wait_until_stopped(demo.pid(), 60));
   start_library_without_display();
   PALETTE ignored;
   bitmap_ptr title(load_bitmap(dir.file("test.pcx").c_str(), ignored));
   ASSERT_TRUE(title);
   const std::vector<uint8_t> heat = pixels_of(title.get());
   std::vector<unsigned char> want;
   for (uint8_t value : heat) {
      const fire_colour c = fire_on_screen(value);
      want.insert(want.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                               static_cast<unsigned char>(c.b)});
   }
   int w = 0, h = 0;
   std::vector<unsigned char> seen;
   EXPECT_TRUE(eventually([&] {
      const auto shot = screenshot(window, &w, &h);
      const picture_area whole{0, 0, w, h};
      seen = picture_pixels(shot, w, h, &whole);
      return w == opening.w && h == opening.h && seen == want;
   })) << "the window ("
       << w << "x" << h << ") never showed test.pcx scaled";
   kill(demo.pid(), SIGCONT);
   expect_layout(window, opening, filling_opening);
   shell("xdotool windowsize " + window + " 1000 500");
   expect_layout(window, {1000, 500}, {166, 0, 667, 500});
   demo.key_down(window, "Escape");
   const exit_result r = demo.wait_exit(10);
   demo.key_up("Escape");
   EXPECT_TRUE(r.exited) << "signal " << r.signal;
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(demo.error_output(), "");
}

} // namespace
