// Two monitors on one X screen (RandR monitors set on an Xvfb of its own):
// side by side, of different sizes, one above the other. The demo's window
// opens wholly on one monitor (bare: the pointer's, centred), F11 fills one
// monitor with the 4:3 picture between bars and leaves the other dark, and
// the screen-saver hack's -root shows one 4:3 picture on each monitor, the
// seam dark and nothing lit where no monitor shows, while a window like the
// daemon's on one monitor still gets one picture. Each case runs the real
// programs, bare or under openbox.
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include "support/windows.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct rect : window_place {
   rect() = default;
   rect(int x_, int y_, int w_, int h_) : window_place{x_, y_, w_, h_} {}
   rect(const window_place &p) : window_place(p) {}
   bool holds(const rect &o) const {
      return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h;
   }
};

struct layout {
   const char *name;
   const char *screen;
   std::vector<rect> monitors;
   // Worked out by hand: on the second monitor, the window at about 90 % of
   // its height in 40x30 steps, centred; full screen, the 4:3 picture.
   rect opening_on_second;
   rect picture_on[2];
};

const layout layouts[] = {
    {"SideBySide",
     "3840x1080x24",
     {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
     {2240, 60, 1280, 960},
     {{240, 0, 1440, 1080}, {2160, 0, 1440, 1080}}},
    // The root is 3200x1080: below 1024 on the right, no monitor shows it.
    {"DifferentSizes",
     "3200x1080x24",
     {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
     {2000, 92, 1120, 840},
     {{240, 0, 1440, 1080}, {1920, 32, 1280, 960}}},
    {"OneAboveTheOther",
     "1920x2160x24",
     {{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}},
     {320, 1140, 1280, 960},
     {{240, 0, 1440, 1080}, {240, 1080, 1440, 1080}}},
};

// Xvfb with the layout's monitors (RandR 1.5's, as xrandr --setmonitor sets
// them: the first takes the screen's one output, the second none), and
// openbox when asked.
class two_monitors {
 public:
   two_monitors(const layout &l, bool window_manager) {
      xvfb_ = start_private_xvfb(&display_, l.screen);
      if (xvfb_ <= 0)
         return;
      for (size_t i = 0; i < l.monitors.size(); i++) {
         const rect &m = l.monitors[i];
         // About 96 dpi: 25.4 mm an inch.
         shell("xrandr --display " + display_ + " --setmonitor M" + std::to_string(i) + " " +
               std::to_string(m.w) + "/" + std::to_string(m.w * 254 / 960) + "x" +
               std::to_string(m.h) + "/" + std::to_string(m.h * 254 / 960) + "+" +
               std::to_string(m.x) + "+" + std::to_string(m.y) + (i == 0 ? " screen" : " none") +
               " >/dev/null 2>&1");
      }
      const std::string listed = shell("xrandr --display " + display_ + " --listmonitors");
      monitors_ready_ = listed.find("Monitors: " + std::to_string(l.monitors.size())) == 0;
      if (!window_manager)
         return;
      wm_ = start_openbox();
      // Ready once it names its check window on the root and has had a moment
      // to take over: a window it frames shows it handles windows.
      wm_ready_ = eventually([&] { return window_manager_frames_a_window(display_); });
   }
   ~two_monitors() {
      if (wm_ > 0) {
         kill(wm_, SIGTERM);
         waitpid(wm_, nullptr, 0);
      }
      stop_private_xvfb(xvfb_);
   }
   std::string problem() const {
      if (xvfb_ <= 0)
         return "Xvfb did not start";
      if (!monitors_ready_)
         return "xrandr did not set the monitors: " +
                shell("xrandr --display " + display_ + " --listmonitors 2>&1");
      if (wm_ > 0 && !wm_ready_)
         return "openbox did not start";
      return "";
   }
   const std::string &display() const { return display_; }

 private:
   pid_t xvfb_ = -1, wm_ = -1;
   bool monitors_ready_ = false, wm_ready_ = false;
   std::string display_;
};

// The window's place on the root window (its contents, without a frame).

// Where the root window shows light inside `part`, in the root's coordinates
// (w 0: all dark).
rect lit_in(const std::vector<unsigned char> &root, int root_w, const rect &part) {
   std::vector<unsigned char> crop;
   for (int y = part.y; y < part.y + part.h; y++) {
      const size_t from = 3 * (static_cast<size_t>(y) * root_w + part.x);
      crop.insert(crop.end(), root.begin() + from, root.begin() + from + 3 * part.w);
   }
   const picture_area a = find_picture(crop, part.w, part.h);
   if (a.w == 0)
      return {};
   return {part.x + a.x, part.y + a.y, a.w, a.h};
}

std::vector<unsigned char> root_pixels(const std::string &display) {
   const std::string raw =
       shell("import -display " + display + " -window root -depth 8 rgb:- 2>/dev/null");
   return std::vector<unsigned char>(raw.begin(), raw.end());
}

int root_width(const layout &l) { return std::stoi(l.screen); }

// Where each monitor shows light, and what is lit where no monitor shows
// (only the different sizes have such a part: below the right one).
struct lit_parts {
   rect on[2];
   rect nowhere;
   bool operator==(const lit_parts &o) const {
      return on[0] == o.on[0] && on[1] == o.on[1] && nowhere == o.nowhere;
   }
};

lit_parts lit_on_monitors(const std::string &display, const layout &l) {
   const std::vector<unsigned char> root = root_pixels(display);
   lit_parts seen;
   const int w = root_width(l);
   if (root.size() < static_cast<size_t>(3) * w * (l.monitors[1].y + l.monitors[1].h))
      return seen;
   for (int i = 0; i < 2; i++)
      seen.on[i] = lit_in(root, w, l.monitors[i]);
   const rect &right = l.monitors[1];
   if (right.y == 0 && right.h < 1080)
      seen.nowhere = lit_in(root, w, {right.x, right.h, right.w, 1080 - right.h});
   return seen;
}

std::string describe(const lit_parts &p) {
   return "first monitor " + describe(p.on[0]) + ", second " + describe(p.on[1]) +
          ", where none shows " + describe(p.nowhere);
}

struct window_case {
   layout on;
   bool window_manager;
};

void PrintTo(const window_case &c, std::ostream *os) {
   *os << c.on.name << (c.window_manager ? " under openbox" : " bare");
}

// The pointer in the middle of `monitor`: a bare server puts a new window
// on the pointer's monitor.
void put_the_pointer_on(const rect &monitor) {
   shell("xdotool mousemove --sync " + std::to_string(monitor.x + monitor.w / 2) + " " +
         std::to_string(monitor.y + monitor.h / 2));
}

class TwoMonitorWindow : public testing::TestWithParam<window_case> {};

TEST_P(TwoMonitorWindow, OpensWhollyOnOneMonitorAndF11FillsItAlone) {
   const layout &l = GetParam().on;
   const bool wm = GetParam().window_manager;
   two_monitors screen(l, wm);
   ASSERT_EQ(screen.problem(), "");
   const rect &second = l.monitors[1];
   put_the_pointer_on(second);
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, screen.display().c_str());
   const std::string window = demo.wait_for_window();
   ASSERT_FALSE(window.empty()) << demo.error_output();

   // Bare, on the pointer's monitor, centred; a window manager places it
   // where it likes, but wholly on one monitor.
   rect opened;
   int on = -1;
   // Where it stays: a window manager places a window in steps, and the demo
   // fits it to its monitor after them (0.2 s after the last); the same place
   // at every look for half a second.
   rect before{-1, -1, -1, -1};
   double since = now();
   const bool placed = eventually([&] {
      opened = place_of(screen.display(), window);
      on = l.monitors[0].holds(opened) ? 0 : l.monitors[1].holds(opened) ? 1 : -1;
      // Sized for the monitor it is on, wherever the window manager put it:
      // the first monitor is 1920x1080 in every layout.
      const rect sized = on == 1 ? l.opening_on_second : rect{0, 0, 1280, 960};
      if (!(opened == before))
         since = now();
      const bool stays = now() - since >= 0.5;
      before = opened;
      return wm ? stays && on >= 0 && opened.w == sized.w && opened.h == sized.h
                : opened == l.opening_on_second;
   });
   EXPECT_TRUE(placed) << "the window at " << describe(opened) << ", expected "
                       << (wm ? "wholly on one monitor, sized for it"
                              : describe(l.opening_on_second));
   ASSERT_GE(on, 0);

   // Full screen: its monitor, the 4:3 picture between bars, the other dark.
   shell("xdotool mousemove --window " + window + " 100 100 key --clearmodifiers F11");
   lit_parts want;
   want.on[on] = l.picture_on[on];
   lit_parts seen;
   EXPECT_TRUE(eventually([&] {
      seen = lit_on_monitors(screen.display(), l);
      return place_of(screen.display(), window) == l.monitors[on] && seen == want;
   })) << "the window at "
       << describe(place_of(screen.display(), window)) << ", " << describe(seen)
       << "; expected the window at " << describe(l.monitors[on]) << ", " << describe(want);

   shell("xdotool key --clearmodifiers F11");
   EXPECT_TRUE(eventually([&] { return place_of(screen.display(), window) == opened; }))
       << "back at " << describe(place_of(screen.display(), window)) << ", expected "
       << describe(opened);
   demo.key_down(window, "Escape");
   EXPECT_TRUE(demo.wait_exit(10).exited);
   demo.key_up("Escape");
}

// Full screen on the second monitor, which is then removed (a monitor
// unplugged): back from full screen, the window is on the monitor that is left.
TEST(MonitorRemoved, BackFromFullScreenTheWindowIsOnAMonitorThatStillExists) {
   const layout &l = layouts[0];
   two_monitors screen(l, false);
   ASSERT_EQ(screen.problem(), "");
   const rect &second = l.monitors[1];
   put_the_pointer_on(second);
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, screen.display().c_str());
   const std::string window = demo.wait_for_window();
   ASSERT_FALSE(window.empty()) << demo.error_output();
   ASSERT_TRUE(eventually([&] {
      return place_of(screen.display(), window) == l.opening_on_second;
   })) << describe(place_of(screen.display(), window));
   shell("xdotool key --window " + window + " F11");
   ASSERT_TRUE(eventually([&] { return place_of(screen.display(), window) == second; }))
       << describe(place_of(screen.display(), window));
   shell("xrandr --display " + screen.display() + " --delmonitor M1");
   shell("xdotool key --window " + window + " F11");
   rect back;
   EXPECT_TRUE(eventually([&] {
      back = place_of(screen.display(), window);
      return back.w < second.w && l.monitors[0].holds(back);
   })) << "back at "
       << describe(back) << ", expected wholly on " << describe(l.monitors[0]);
   EXPECT_TRUE(demo.still_running()) << demo.error_output();
   demo.tap(window, "Escape");
   EXPECT_TRUE(demo.wait_exit(10).exited);
}

std::vector<window_case> window_cases() {
   std::vector<window_case> cases;
   for (const layout &l : layouts)
      for (bool wm : {false, true})
         cases.push_back({l, wm});
   return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, TwoMonitorWindow, testing::ValuesIn(window_cases()),
                         [](const auto &info) {
                            return std::string(info.param.on.name) +
                                   (info.param.window_manager ? "_Openbox" : "_BareServer");
                         });

// What the hack draws into: the root window, as when no daemon makes a
// window per monitor; or a window like the daemon's on the second monitor.
enum class drawn_into { root, daemon_window_on_second };

struct root_case {
   layout on;
   drawn_into into;
   bool scaled_by_the_demo; // as on servers without XRender and 8-bit screens
   bool eight_bit = false;  // a PseudoColor screen: the demo scales, in a colormap of its own
};

void PrintTo(const root_case &c, std::ostream *os) {
   *os << c.on.name << (c.into == drawn_into::root ? " root" : " daemon's window")
       << (c.eight_bit            ? " on an 8-bit screen"
           : c.scaled_by_the_demo ? " scaled by the demo"
                                  : " scaled by the server");
}

// Unmanaged, mapped and black, as the daemon makes one for each monitor.
Window daemon_like_window(Display *d, const rect &r) {
   XSetWindowAttributes a{};
   a.override_redirect = True;
   a.background_pixel = BlackPixel(d, DefaultScreen(d));
   const Window w = XCreateWindow(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.w),
                                  static_cast<unsigned>(r.h), 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
   XMapRaised(d, w);
   XSync(d, False);
   return w;
}

class TwoMonitorSaver : public testing::TestWithParam<root_case> {};

TEST_P(TwoMonitorSaver, ShowsOne4To3PictureOnEachMonitorItCoversAndNothingElse) {
   const root_case &c = GetParam();
   layout l = c.on;
   std::string eight_bit_screen = l.screen;
   if (c.eight_bit) {
      eight_bit_screen.replace(eight_bit_screen.rfind('x') + 1, std::string::npos, "8");
      l.screen = eight_bit_screen.c_str();
   }
   two_monitors screen(l, false);
   ASSERT_EQ(screen.problem(), "");
   Display *d = XOpenDisplay(screen.display().c_str());
   ASSERT_NE(d, nullptr);
   std::vector<std::string> argv{FLAME_HACK_PATH, "-root"};
   lit_parts want{{l.picture_on[0], l.picture_on[1]}, {}};
   if (c.into == drawn_into::daemon_window_on_second) {
      argv = {FLAME_HACK_PATH, "-window-id", std::to_string(daemon_like_window(d, l.monitors[1]))};
      want.on[0] = {};
   }
   scratch_dir dir;
   dir.add_built_pictures();
   std::vector<std::string> environment{"DISPLAY=" + screen.display()};
   if (c.scaled_by_the_demo)
      environment.push_back("FLAME_DEMO_SCALING=client");
   const started_command run = start_command(argv, dir.path, dir.file("output"), environment);
   lit_parts seen;
   EXPECT_TRUE(eventually([&] {
      seen = lit_on_monitors(screen.display(), l);
      return seen == want || process_state(run.pid) == '?';
   })) << describe(seen)
       << "; expected " << describe(want) << "\n"
       << run.output();
   EXPECT_EQ(seen, want) << run.output();
   ASSERT_EQ(kill(run.pid, SIGTERM), 0);
   EXPECT_EQ(wait_for_command(run.pid, 5).signal, SIGTERM) << run.output();
   XCloseDisplay(d);
}

std::vector<root_case> saver_cases() {
   std::vector<root_case> cases;
   for (const layout &l : layouts) {
      for (bool client : {false, true})
         cases.push_back({l, drawn_into::root, client});
      cases.push_back({l, drawn_into::daemon_window_on_second, false});
   }
   cases.push_back({layouts[1], drawn_into::root, true, true});
   return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, TwoMonitorSaver, testing::ValuesIn(saver_cases()),
                         [](const auto &info) {
                            const root_case &c = info.param;
                            return std::string(c.on.name) +
                                   (c.into == drawn_into::root ? "_Root" : "_DaemonWindow") +
                                   (c.eight_bit            ? "_EightBit"
                                    : c.scaled_by_the_demo ? "_ScaledByTheDemo"
                                                           : "_ScaledByTheServer");
                         });

} // namespace
