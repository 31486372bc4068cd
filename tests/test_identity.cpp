// Whose window it is: the demo's window carries the class its desktop entry
// names (StartupWMClass), the fire icon at every size the install puts in the
// icon theme (compared with the PNGs the build drew, read by ImageMagick), a
// WM_HINTS icon of its own rather than the library's, and its process and
// machine; and a window manager's odd answers (a synthetic configure of no
// size) never end it. Bare and under openbox.
#include <gtest/gtest.h>

#include "support/demo_probe.h"
#include "support/demo_run.h"
#include "support/windows.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The desktop entry's StartupWMClass, read from the source.
std::string startup_wm_class() {
   std::ifstream entry(std::string(FLAME_SOURCE_DIR) + "/data/flame-demo.desktop");
   std::string line;
   while (std::getline(entry, line))
      if (line.rfind("StartupWMClass=", 0) == 0)
         return line.substr(15);
   return "";
}

// The sizes the build drew into build/icons/NxN.
std::vector<int> built_icon_sizes() {
   std::vector<int> sizes;
   DIR *dir = opendir((std::string(FLAME_BINARY_DIR) + "/icons").c_str());
   if (!dir)
      return sizes;
   while (dirent *e = readdir(dir))
      if (e->d_name[0] != '.')
         sizes.push_back(std::stoi(e->d_name));
   closedir(dir);
   std::sort(sizes.begin(), sizes.end());
   return sizes;
}

// A built icon's pixels as 0xAARRGGBB, read by ImageMagick.
std::vector<unsigned long> built_icon(int size) {
   const std::string s = std::to_string(size);
   const std::string raw = shell("convert " + std::string(FLAME_BINARY_DIR) + "/icons/" + s + "x" +
                                 s + "/flame-demo.png -depth 8 rgba:-");
   std::vector<unsigned long> argb;
   for (size_t i = 0; i + 3 < raw.size(); i += 4) {
      const auto c = [&](size_t k) {
         return static_cast<unsigned long>(static_cast<unsigned char>(raw[i + k]));
      };
      argb.push_back(c(3) << 24 | c(0) << 16 | c(1) << 8 | c(2));
   }
   return argb;
}

// A 32-bit property of `window` (empty when it has none).
std::vector<unsigned long> cardinals(Display *d, Window window, const char *name) {
   Atom type;
   int format;
   unsigned long count, left;
   unsigned char *data = nullptr;
   std::vector<unsigned long> values;
   if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, LONG_MAX / 4, False,
                          XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
       type == XA_CARDINAL && format == 32)
      // Xlib hands 32-bit values over as longs, sign-extended.
      for (unsigned long i = 0; i < count; i++)
         values.push_back(reinterpret_cast<unsigned long *>(data)[i] & 0xFFFFFFFFul);
   if (data)
      XFree(data);
   return values;
}

std::string executable_of(unsigned long pid) {
   char target[PATH_MAX] = "";
   const ssize_t n =
       readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
   return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

class Identity : public testing::TestWithParam<bool> {
 protected:
   void SetUp() override {
      xvfb_ = start_private_xvfb(&display_, "1920x1080x24");
      ASSERT_GT(xvfb_, 0);
      if (GetParam()) {
         wm_ = start_openbox();
         ASSERT_TRUE(eventually([] { return window_manager_frames_a_window(); }));
      }
      d_ = XOpenDisplay(display_.c_str());
      ASSERT_NE(d_, nullptr);
   }
   void TearDown() override {
      if (d_)
         XCloseDisplay(d_);
      if (wm_ > 0) {
         kill(wm_, SIGTERM);
         waitpid(wm_, nullptr, 0);
      }
      stop_private_xvfb(xvfb_);
   }
   pid_t xvfb_ = -1, wm_ = -1;
   std::string display_;
   Display *d_ = nullptr;
};

TEST_P(Identity, TheWindowCarriesTheDemosClassIconAndProcess) {
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, display_.c_str());
   const std::string id = demo.wait_for_window();
   ASSERT_FALSE(id.empty()) << demo.error_output();
   const Window w = std::stoul(id);
   // The library maps its window out of sight before the demo shows it; the
   // demo names it before it is shown.
   EXPECT_TRUE(eventually([&] { return !cardinals(d_, w, "_NET_WM_PID").empty(); }));

   XClassHint names{};
   ASSERT_TRUE(XGetClassHint(d_, w, &names));
   const std::string name = names.res_name, class_name = names.res_class;
   XFree(names.res_name);
   XFree(names.res_class);
   ASSERT_FALSE(startup_wm_class().empty());
   EXPECT_EQ(class_name, startup_wm_class());
   EXPECT_EQ(name, startup_wm_class());

   // _NET_WM_ICON: width, height, pixels, for each size in turn.
   const std::vector<unsigned long> icon = cardinals(d_, w, "_NET_WM_ICON");
   std::vector<int> sizes;
   for (size_t i = 0; i + 2 <= icon.size(); i += 2 + icon[i] * icon[i + 1]) {
      ASSERT_EQ(icon[i], icon[i + 1]);
      const int size = static_cast<int>(icon[i]);
      sizes.push_back(size);
      ASSERT_LE(i + 2 + icon[i] * icon[i], icon.size());
      const std::vector<unsigned long> shown(icon.begin() + static_cast<long>(i) + 2,
                                             icon.begin() +
                                                 static_cast<long>(i + 2 + icon[i] * icon[i]));
      EXPECT_EQ(shown, built_icon(size)) << "the " << size << "-pixel icon";
   }
   EXPECT_EQ(sizes, built_icon_sizes());
   EXPECT_FALSE(sizes.empty());

   // WM_HINTS: an icon pixmap of the demo's, 48 pixels, its middle the icon's.
   XWMHints *hints = XGetWMHints(d_, w);
   ASSERT_NE(hints, nullptr);
   EXPECT_TRUE(hints->flags & IconPixmapHint);
   EXPECT_TRUE(hints->flags & IconMaskHint);
   if (hints->flags & IconPixmapHint) {
      Window root;
      int x, y;
      unsigned pw, ph, border, depth;
      ASSERT_TRUE(XGetGeometry(d_, hints->icon_pixmap, &root, &x, &y, &pw, &ph, &border, &depth));
      EXPECT_EQ(pw, 48u);
      EXPECT_EQ(ph, 48u);
      XImage *image = XGetImage(d_, hints->icon_pixmap, 24, 30, 1, 1, AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, built_icon(48)[30 * 48 + 24] & 0xFFFFFF);
      XDestroyImage(image);
   }
   XFree(hints);

   // _NET_WM_PID is the demo's process on this machine (WM_CLIENT_MACHINE).
   const std::vector<unsigned long> pid = cardinals(d_, w, "_NET_WM_PID");
   ASSERT_EQ(pid.size(), 1u);
   EXPECT_EQ(executable_of(pid[0]), executable_of(static_cast<unsigned long>(demo.pid())));
   XTextProperty machine{};
   ASSERT_TRUE(XGetWMClientMachine(d_, w, &machine));
   char host[HOST_NAME_MAX + 1] = "";
   gethostname(host, sizeof host - 1);
   EXPECT_EQ(std::string(reinterpret_cast<char *>(machine.value), machine.nitems), host);
   XFree(machine.value);

   demo.tap(id, "Escape");
   EXPECT_TRUE(demo.wait_exit(10).exited);
}

// KWin answers full screen on chosen monitors with a synthetic configure of
// no size; the demo keeps its size, and its picture, and goes on.
TEST_P(Identity, ASyntheticConfigureOfNoSizeDoesNotEndTheDemo) {
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, display_.c_str());
   const std::string id = demo.wait_for_window();
   ASSERT_FALSE(id.empty()) << demo.error_output();
   const Window w = std::stoul(id);
   XEvent event{};
   event.xconfigure.type = ConfigureNotify;
   event.xconfigure.event = w;
   event.xconfigure.window = w;
   event.xconfigure.width = 0;
   event.xconfigure.height = 0;
   XSendEvent(d_, w, False, StructureNotifyMask, &event);
   XSync(d_, False);
   // A frame or two later: still burning, in a window of its size.
   int sw = 0, sh = 0;
   EXPECT_TRUE(eventually([&] {
      const std::vector<unsigned char> rgb = screenshot(id, &sw, &sh);
      return find_picture(rgb, sw, sh).w > 0 && demo.still_running();
   }));
   sleep_s(0.5);
   EXPECT_TRUE(demo.still_running()) << demo.error_output();
   EXPECT_EQ(place_of(display_, id).w, 1280);
   demo.tap(id, "Escape");
   EXPECT_TRUE(demo.wait_exit(10).exited) << demo.error_output();
}

// The screen saver's daemon starts a demo for each monitor within the same
// second: each draws a fire of its own, not the other's in lockstep.
TEST_P(Identity, TwoRunsStartedTogetherBurnFiresOfTheirOwn) {
   scratch_dir dirs[2];
   std::vector<long> drawn[2];
   {
      std::unique_ptr<demo_probe> probes[2];
      std::unique_ptr<demo_run> demos[2];
      for (int i = 0; i < 2; i++) {
         dirs[i].add_built_pictures();
         probes[i] = std::make_unique<demo_probe>(dirs[i].path, 40);
      }
      for (int i = 0; i < 2; i++)
         demos[i] =
             std::make_unique<demo_run>(dirs[i].path, display_.c_str(), probes[i]->environment());
      for (int i = 0; i < 2; i++) {
         ASSERT_TRUE(probes[i]->wait_for_presents(40, demos[i]->pid())) << demos[i]->error_output();
         for (const demo_probe::draw &d : probes[i]->draws())
            drawn[i].push_back(d.value);
         kill(demos[i]->pid(), SIGTERM);
         demos[i]->wait_exit(10);
      }
   }
   ASSERT_GE(drawn[0].size(), 20u);
   ASSERT_GE(drawn[1].size(), 20u);
   drawn[0].resize(20);
   drawn[1].resize(20);
   EXPECT_NE(drawn[0], drawn[1]);
}

INSTANTIATE_TEST_SUITE_P(Desktops, Identity, testing::Values(false, true), [](const auto &info) {
   return std::string(info.param ? "Openbox" : "BareServer");
});

} // namespace
