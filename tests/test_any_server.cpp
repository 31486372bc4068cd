// Whatever the X server offers, the picture goes into the window the demo
// draws into: on a server without XRender (with shared memory or without),
// and on an 8-bit PseudoColor screen, the demo (asked for the window "root") and the screen-saver
// hack
// (-root) show it across the root window at 4:3 in the fire palette's colours, with no window of
// their own, and SIGTERM gives the screen back as it was. A window standing in for the screen saver
// daemon's, with its backing store Always, has it off while the demo draws and back after SIGTERM.
// Each case runs the real programs on an Xvfb of its own.
#include "support/demo_probe.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

// After gtest: it includes Xlib, whose macros gtest's names must not meet.
#include "support/windows.h"

#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

struct server_case {
   const char *name;
   const char *screen;
   std::vector<std::string> options;
   picture_area on_root; // where the picture is on the root window
   int channel_bits;     // the precision the screen shows the palette's colours at
};

void PrintTo(const server_case &c, std::ostream *os) { *os << c.name; }

const server_case servers[] = {
    {"WithoutXRender", "1920x1080x24", {"-extension", "RENDER"}, {240, 0, 1440, 1080}, 8},
    // A remote display's: every frame in the request itself (XPutImage).
    {"WithoutXRenderOrSharedMemory",
     "1920x1080x24",
     {"-extension", "RENDER", "-extension", "MIT-SHM"},
     {240, 0, 1440, 1080},
     8},
    {"EightBitPseudoColor", "1024x768x8", {}, {0, 0, 1024, 768}, 6},
    {"EightBitPseudoColorWide", "1920x1080x8", {}, {240, 0, 1440, 1080}, 6},
    {"WithXRender", "1920x1080x24", {}, {240, 0, 1440, 1080}, 8},
};

// An X server of the case's kind, with a connection of the test's own.
class test_screen : public private_screen {
 public:
   explicit test_screen(const server_case &c) : private_screen(c.screen, c.options) {}

   XWindowAttributes attributes(Window w) const {
      XWindowAttributes a{};
      XGetWindowAttributes(display_, w, &a);
      return a;
   }

   // Whether the screen's default colormap is the one installed.
   bool default_colormap_installed() const {
      int count = 0;
      Colormap *installed = XListInstalledColormaps(display_, root(), &count);
      bool found = false;
      for (int i = 0; i < count; i++)
         found |= installed[i] == DefaultColormap(display_, DefaultScreen(display_));
      if (installed)
         XFree(installed);
      return found;
   }

   // A window as the screen saver daemon makes one: unmanaged, mapped, black,
   // with the backing store it asks for.
   Window daemon_like_window(int w, int h) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixel = BlackPixel(display_, DefaultScreen(display_));
      a.backing_store = Always;
      const Window window =
          XCreateWindow(display_, root(), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                        0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWBackPixel | CWBackingStore, &a);
      XMapRaised(display_, window);
      XSync(display_, False);
      return window;
   }
};

std::string describe(const picture_area &a) {
   return std::to_string(a.w) + "x" + std::to_string(a.h) + "+" + std::to_string(a.x) + "+" +
          std::to_string(a.y);
}

bool same(const picture_area &a, const picture_area &b) {
   return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Within the screen's precision of one of the fire palette's colours.
bool is_fire_colour(const unsigned char *rgb, int bits) {
   for (int heat = 0; heat < 256; heat++) {
      const fire_colour c = fire_on_screen(heat);
      if (std::abs(rgb[0] - c.r) <= 256 >> bits && std::abs(rgb[1] - c.g) <= 256 >> bits &&
          std::abs(rgb[2] - c.b) <= 256 >> bits)
         return true;
   }
   return false;
}

// How the picture is asked into the root window.
enum class drawer { demo, hack };

struct root_case {
   server_case server;
   drawer by;
};

void PrintTo(const root_case &c, std::ostream *os) {
   *os << c.server.name << (c.by == drawer::demo ? "_Demo" : "_Hack");
}

class OnTheRootWindow : public testing::TestWithParam<root_case> {};

TEST_P(OnTheRootWindow, ShowsThePictureAcrossTheScreenAndNoWindowOfItsOwn) {
   const root_case &c = GetParam();
   test_screen screen(c.server);
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   const std::set<Window> before = screen.top_levels_on_screen();
   scratch_dir dir;
   dir.add_built_pictures();
   const std::string output = dir.file("output");
   if (c.by == drawer::demo)
      dir.ask_demo("window root\n");
   const started_command run =
       c.by == drawer::demo
           ? start_command(
                 {"/bin/sh", "-c", "exec '" FLAME_DEMO_PATH "' --request-fd 3 3<.demo-request"},
                 dir.path, output, {"DISPLAY=" + screen.name()})
           : start_command({FLAME_HACK_PATH, "-root"}, dir.path, output,
                           {"DISPLAY=" + screen.name()});
   std::set<Window> appeared;
   picture_area seen;
   std::vector<unsigned char> shot;
   const picture_area &want = c.server.on_root;
   const int screen_w = want.w + 2 * want.x, screen_h = want.h + 2 * want.y;
   // Burning: the title's white is long gone from the top rows once the fire is up.
   const bool shown = eventually([&] {
      for (Window w : screen.top_levels_on_screen())
         if (!before.count(w))
            appeared.insert(w);
      const std::string raw =
          shell("import -display " + screen.name() + " -window root -depth 8 rgb:- 2>/dev/null");
      shot.assign(raw.begin(), raw.end());
      seen = find_picture(shot, screen_w, screen_h);
      return same(seen, want) || process_state(run.pid) == '?';
   });
   EXPECT_TRUE(shown && same(seen, want))
       << "picture " << describe(seen) << ", expected " << describe(want) << "\n"
       << run.output();
   EXPECT_TRUE(appeared.empty()) << appeared.size() << " new top-level window(s) on the screen";
   int foreign = 0;
   for (int y = want.y; y < want.y + want.h; y += 7)
      for (int x = want.x; x < want.x + want.w; x += 5)
         foreign += !is_fire_colour(&shot[3 * (static_cast<size_t>(y) * screen_w + x)],
                                    c.server.channel_bits);
   EXPECT_EQ(foreign, 0) << "pixels not of the fire palette";

   ASSERT_EQ(kill(run.pid, SIGTERM), 0);
   const exit_result r = wait_for_command(run.pid, 5);
   EXPECT_EQ(r.signal, SIGTERM) << "exited " << r.exited << " status " << r.status << "\n"
                                << run.output();
   EXPECT_EQ(screen.attributes(screen.root()).colormap,
             DefaultColormap(screen.display(), DefaultScreen(screen.display())));
   EXPECT_TRUE(screen.default_colormap_installed());
}

std::vector<root_case> root_cases() {
   std::vector<root_case> cases;
   for (const server_case &s : servers)
      if (std::string(s.name) != "WithXRender")
         for (drawer by : {drawer::demo, drawer::hack})
            cases.push_back({s, by});
   return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, OnTheRootWindow, testing::ValuesIn(root_cases()),
                         [](const auto &info) {
                            return std::string(info.param.server.name) +
                                   (info.param.by == drawer::demo ? "_Demo" : "_Hack");
                         });

class DaemonLikeWindow : public testing::TestWithParam<server_case> {};

// The daemon's window keeps every frame in a pixmap too (backing store
// Always): the demo turns that off while it draws, and SIGTERM, the way the
// daemon ends a hack, gives the window back with its backing store and colormap.
TEST_P(DaemonLikeWindow, HasItsBackingStoreOffWhileDrawnIntoAndBackAfterSigterm) {
   test_screen screen(GetParam());
   ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
   const Window window = screen.daemon_like_window(800, 600);
   const XWindowAttributes at_first = screen.attributes(window);
   ASSERT_EQ(at_first.backing_store, Always);
   scratch_dir dir;
   dir.add_built_pictures();
   demo_probe probe(dir.path);
   std::vector<std::string> environment = probe.environment();
   dir.ask_demo("window " + std::to_string(window) + "\n");
   demo_run demo(dir.path, screen.name().c_str(), environment);
   ASSERT_TRUE(probe.wait_for_presents(10, demo.pid())) << demo.error_output();
   EXPECT_EQ(screen.attributes(window).backing_store, NotUseful);
   ASSERT_EQ(kill(demo.pid(), SIGTERM), 0);
   const exit_result r = demo.wait_exit(5);
   EXPECT_EQ(r.signal, SIGTERM) << demo.error_output();
   const XWindowAttributes at_end = screen.attributes(window);
   EXPECT_EQ(at_end.backing_store, Always);
   EXPECT_EQ(at_end.colormap, at_first.colormap);
   EXPECT_EQ(at_end.map_state, IsViewable);
}

INSTANTIATE_TEST_SUITE_P(Servers, DaemonLikeWindow, testing::ValuesIn(servers),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
