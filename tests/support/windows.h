// Looking at a screen's windows from a test.
#pragma once

#include <X11/Xlib.h>

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// The root window's children that are mapped, viewable and at least partly
// on the screen: the windows a user sees, whoever made them. (A window
// mapped far outside the screen, as the library's is for a moment while the
// demo starts on the root window, is seen by no one.)
std::set<Window> top_levels_on_screen(Display *display);

// Starts openbox on $DISPLAY, ended with the test process; its pid.
pid_t start_openbox();

// Maps a small window on `display` (a name; empty: $DISPLAY) and tells
// whether a window manager put it in a frame within a second.
bool window_manager_frames_a_window(const std::string &display = "");

// A window's place on its screen, as xwininfo tells it (-1 where it cannot).
struct window_place {
   int x = 0, y = 0, w = 0, h = 0;
   bool operator==(const window_place &o) const {
      return x == o.x && y == o.y && w == o.w && h == o.h;
   }
};
window_place place_of(const std::string &display, const std::string &window);
// "WxH+X+Y"
std::string describe(const window_place &r);

// An X server of the test's own (Xvfb's WIDTHxHEIGHTxDEPTH and options) with
// a connection of the test's, both gone with it.
class private_screen {
 public:
   explicit private_screen(const char *screen, const std::vector<std::string> &options = {});
   ~private_screen();
   private_screen(const private_screen &) = delete;
   private_screen &operator=(const private_screen &) = delete;

   bool ready() const { return display_ != nullptr; }
   Display *display() const { return display_; }
   Window root() const { return DefaultRootWindow(display_); }
   const std::string &name() const { return name_; }
   std::set<Window> top_levels_on_screen() const { return ::top_levels_on_screen(display_); }

 protected:
   pid_t xvfb_ = -1;
   std::string name_;
   Display *display_ = nullptr;
};
