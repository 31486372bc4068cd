// On a Wayland desktop, through Xwayland: Weston (headless, its software
// renderer) on a socket and X display of the test's own. The window is wholly
// on the output when it is first seen (Weston places a window once, when it
// maps, and ignores later moves), F11 fills the output and comes back, and
// Esc ends the demo. No pointer moves: Xwayland under Weston 10 aborts on a
// pointer warp, so keys go by XTEST to the window Weston gave the focus.
// Weston 14 makes no mapped X window full screen (it only resizes it where it
// stands), so F11 is checked where Weston does it for a plain X client.
#include "support/demo_run.h"

#include <gtest/gtest.h>

#include "support/windows.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int output_w = 1920, output_h = 1080;

using rect = window_place;

bool wholly_on_output(const rect &r) {
   return r.w > 0 && r.x >= 0 && r.y > 0 && r.x + r.w <= output_w && r.y + r.h <= output_h;
}

// Weston with Xwayland in a runtime folder of its own; the X display is the
// one its log names.
class weston_desktop {
 public:
   weston_desktop() {
      chmod(runtime_.path.c_str(), 0700);
      const std::string log = runtime_.file("weston.log");
      pid_ = fork();
      if (pid_ == 0) {
         prctl(PR_SET_PDEATHSIG, SIGTERM);
         setenv("XDG_RUNTIME_DIR", runtime_.path.c_str(), 1);
         unsetenv("DISPLAY");
         unsetenv("WAYLAND_DISPLAY");
         // Xwayland's notes on how it started are not the test's business.
         const int quiet = open("/dev/null", O_WRONLY);
         dup2(quiet, 1);
         dup2(quiet, 2);
         const std::string log_option = "--log=" + log;
         execlp("weston", "weston", "--backend=headless-backend.so", "--use-pixman", "--xwayland",
                "--socket=flame-test", "--width=1920", "--height=1080", log_option.c_str(),
                static_cast<char *>(nullptr));
         _exit(127);
      }
      eventually([&] {
         const std::string text = read_whole(log);
         const auto at = text.find("xserver listening on display ");
         if (at == std::string::npos)
            return false;
         display_ = text.substr(at + strlen("xserver listening on display "));
         display_ = display_.substr(0, display_.find('\n'));
         return true;
      });
   }
   ~weston_desktop() {
      if (pid_ > 0) {
         kill(pid_, SIGTERM);
         waitpid(pid_, nullptr, 0);
      }
   }
   const std::string &display() const { return display_; }
   std::string log() const { return read_whole(runtime_.file("weston.log")); }

 private:
   scratch_dir runtime_;
   pid_t pid_ = -1;
   std::string display_;
};

bool fills_output(const rect &r) {
   return r.x == 0 && r.y == 0 && r.w == output_w && r.h == output_h;
}

// Whether this Weston makes a mapped X window full screen when it asks
// (_NET_WM_STATE, sent by wmctrl), as it does for xmessage, a plain X client;
// `seen` says where xmessage was then.
bool makes_x_windows_full_screen(const std::string &x, std::string *seen) {
   scratch_dir dir;
   const started_command client = start_command(
       {"/usr/bin/env", "DISPLAY=" + x, "xmessage", "-geometry", "400x300", "full screen?"},
       dir.path, dir.file("xmessage.log"));
   std::string window;
   eventually([&] {
      window =
          shell("DISPLAY=" + x + " xdotool search --onlyvisible --name '^xmessage$' 2>/dev/null");
      window = window.substr(0, window.find('\n'));
      return !window.empty();
   });
   bool full = false;
   if (!window.empty()) {
      // Placed at the output's corner, a window resized where it stands
      // would fill it too: only one placed elsewhere tells.
      const rect before = place_of(x, window);
      shell("DISPLAY=" + x + " wmctrl -i -r " + window + " -b add,fullscreen");
      rect r{};
      full = eventually(
                 [&] {
                    r = place_of(x, window);
                    return fills_output(r);
                 },
                 5) &&
             (before.x != 0 || before.y != 0);
      *seen = describe(r) + " from " + describe(before);
   }
   kill(-client.pid, SIGKILL);
   waitpid(client.pid, nullptr, 0);
   return full;
}

TEST(Weston, TheWindowIsWhollyOnTheOutputAtFirstSightAndF11AndEscWork) {
   if (shell("command -v weston Xwayland").empty())
      GTEST_SKIP()
          << "weston or Xwayland is not installed (scripts/install-deps test installs them)";
   weston_desktop desktop;
   ASSERT_FALSE(desktop.display().empty()) << "Weston did not start Xwayland:\n" << desktop.log();
   const std::string &x = desktop.display();
   // Asked before the demo starts, so that the demo's window has the focus.
   std::string reference;
   const bool full_screen_works = makes_x_windows_full_screen(x, &reference);
   scratch_dir dir;
   dir.add_built_pictures();
   demo_run demo(dir.path, x.c_str());
   std::string window;
   ASSERT_TRUE(eventually([&] {
      window =
          shell("DISPLAY=" + x + " xdotool search --onlyvisible --name '^flame-demo$' 2>/dev/null");
      window = window.substr(0, window.find('\n'));
      return !window.empty() || !demo.still_running();
   }));
   ASSERT_FALSE(window.empty()) << demo.error_output();
   const rect first = place_of(x, window);
   EXPECT_TRUE(wholly_on_output(first) && first.w == 1280 && first.h == 960)
       << "first seen at " << describe(first);
   // Weston places the window a moment after it maps (the library's 320x200
   // window, grown later, ended up mostly off the output): watched for a
   // while, it stays wholly on it.
   rect off{};
   const bool went_off = eventually(
       [&] {
          off = place_of(x, window);
          return !wholly_on_output(off);
       },
       1.5);
   EXPECT_FALSE(went_off) << "moved to " << describe(off);

   if (full_screen_works) {
      shell("DISPLAY=" + x + " xdotool key F11");
      rect seen;
      EXPECT_TRUE(eventually([&] {
         seen = place_of(x, window);
         return fills_output(seen);
      })) << "full screen at "
          << describe(seen);
      shell("DISPLAY=" + x + " xdotool key F11");
      EXPECT_TRUE(eventually([&] {
         seen = place_of(x, window);
         return wholly_on_output(seen) && seen.w == 1280 && seen.h == 960;
      })) << "back at "
          << describe(seen);
   }

   shell("DISPLAY=" + x + " xdotool keydown Escape");
   const exit_result r = demo.wait_exit(10);
   shell("DISPLAY=" + x + " xdotool keyup Escape");
   EXPECT_TRUE(r.exited && r.status == 0) << "signal " << r.signal << "\n" << demo.error_output();
   if (!full_screen_works)
      GTEST_SKIP() << "F11 not checked: this Weston makes no mapped X window full screen "
                      "(xmessage, asked by wmctrl, stayed at "
                   << reference << ")";
}

} // namespace
