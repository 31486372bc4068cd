// Before Xlib: gtest's names must not meet its macros.
#include "xvfb.h"

#include "demo_run.h"
#include "windows.h"

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

std::set<Window> top_levels_on_screen(Display *display) {
   std::set<Window> seen;
   const Window root = DefaultRootWindow(display);
   XWindowAttributes screen{};
   XGetWindowAttributes(display, root, &screen);
   Window root_seen, parent, *children = nullptr;
   unsigned count = 0;
   XQueryTree(display, root, &root_seen, &parent, &children, &count);
   for (unsigned i = 0; i < count; i++) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable)
         continue;
      // The width leaves out the border, which is added on both sides. A window 10 wide with a
      // border of 1 at x = -12 ends at 0, so it is off the screen.
      const int outer_w = a.width + 2 * a.border_width, outer_h = a.height + 2 * a.border_width;
      if (a.x < screen.width && a.y < screen.height && a.x + outer_w > 0 && a.y + outer_h > 0)
         seen.insert(children[i]);
   }
   if (children)
      XFree(children);
   return seen;
}

private_screen::private_screen(const char *screen, const std::vector<std::string> &options) {
   xvfb_ = start_private_xvfb(&name_, screen, options);
   if (xvfb_ > 0)
      display_ = XOpenDisplay(name_.c_str());
}

private_screen::~private_screen() {
   // The connection is closed while its server is still running.
   if (display_)
      XCloseDisplay(display_);
   stop_private_xvfb(xvfb_);
}

pid_t start_openbox() {
   const pid_t wm = fork();
   if (wm == 0) {
      // The setting outlasts the exec, so the window manager is told to end if the test dies
      // without stopping it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
      // Reached only if openbox could not be started; _exit keeps the child from running the test
      // program's exit handlers.
      _exit(127);
   }
   return wm;
}

bool window_manager_frames_a_window(const std::string &display) {
   Display *d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
   if (!d)
      return false;
   const Window root = DefaultRootWindow(d);
   const Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
   XMapWindow(d, probe);
   // The server has the map request before the polling starts.
   XSync(d, False);
   const bool framed = eventually(
       [&] {
          Window root_seen, parent, *children = nullptr;
          unsigned count = 0;
          XQueryTree(d, probe, &root_seen, &parent, &children, &count);
          if (children)
             XFree(children);
          // A framing window manager moves the probe into a window of its own, so its parent stops
          // being the root. One that adds no frames counts as absent.
          return parent != root;
       },
       1);
   XDestroyWindow(d, probe);
   XCloseDisplay(d);
   return framed;
}

window_place place_of(const std::string &display, const std::string &window) {
   window_place r;
   const std::string info = shell("xwininfo -display " + display + " -id " + window + " 2>&1");
   const auto field = [&](const char *name) {
      const auto at = info.find(name);
      // A missing field gives -1, so a window that xwininfo cannot find has -1 throughout. A
      // position of -1 can also be real; the size tells them apart.
      return at == std::string::npos ? -1 : std::stoi(info.substr(at + strlen(name)));
   };
   r.x = field("Absolute upper-left X:");
   r.y = field("Absolute upper-left Y:");
   r.w = field("Width:");
   r.h = field("Height:");
   return r;
}

// A negative position keeps its sign after the plus, as in 640x480+-5+0.
std::string describe(const window_place &r) {
   return std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
          std::to_string(r.y);
}
